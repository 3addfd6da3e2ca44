#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card/ApduScript.h"
#include "card/CardState.h"
#include "card/Pcsc.h"

namespace telvar {

// The commands typed into the APDU console, oldest first, for Up and Down to recall. A command
// that carries a PIN is never kept.
class CommandHistory {
 public:
  void Add(const std::string& command);
  // Up: the command before the one shown (the newest first); nothing when none is older.
  std::optional<std::string> Older();
  // Down: the command after the one shown; past the newest, an empty line.
  std::optional<std::string> Newer();
  std::size_t Size() const { return entries_.size(); }

 private:
  std::vector<std::string> entries_;
  std::size_t position_ = 0;  // entries_.size(): the line being typed
};

// One command the console sent and what came of it.
struct ConsoleExchange {
  std::vector<std::uint8_t> command;
  bool connected = true;  // false: no card connected, nothing sent
  PcscResult code = 0;
  std::string answer;  // every byte that came back, status words last
  // The card answered 90 00.
  bool Expected() const;
};

// Sends a command as typed on the card state's connection, through the command layer.
ConsoleExchange SendConsoleCommand(Pcsc& pcsc, Module1& card,
                                   const std::vector<std::uint8_t>& command);

// The log's lines for one exchange, each started by `time`: "> " and the command (a PIN
// command's data as "**", as the trace shows it), then "< " and the answer with its status
// words and their meaning, or the PC/SC failure.
std::string ConsoleLogText(const ConsoleExchange& exchange, const std::string& time);

// Reconnects with a reset of the card, as a script's `reset` line asks; the log's line for it.
std::string ResetConsoleCard(Pcsc& pcsc, Module1& card, const std::string& time, PcscResult& code);

// How a script run ended.
struct ScriptOutcome {
  std::size_t stepsRun = 0;
  std::optional<std::size_t> stoppedAtLine;  // the line whose answer or failure stopped it
};

// Runs a script's steps in order, each step's log text handed to `log` as it is done. A PC/SC
// failure always stops it; with `stopOnUnexpected`, so does an answer other than 90 00.
ScriptOutcome RunConsoleScript(Pcsc& pcsc, Module1& card, const ParsedScript& script,
                               bool stopOnUnexpected, const std::function<std::string()>& clock,
                               const std::function<void(const std::string&)>& log);

}  // namespace telvar
