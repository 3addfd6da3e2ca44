/*
 * Backs the APDU console: it sends the user's raw command bytes to the connected card and writes a
 * timestamped log of each exchange with PIN bytes masked. It also keeps a recall history that
 * never holds a PIN command, resets the card, and runs parsed scripts. A command goes through
 * SendConsoleCommand, which yields a ConsoleExchange, and ConsoleLogText turns that into log
 * lines. RunConsoleScript repeats this, or ResetConsoleCard, for each step and stops at the first
 * step that fails.
 */
#include "console/ApduConsole.h"

#include "card/Command.h"
#include "card/Conversions.h"
#include "card/PcscConstants.h"
#include "card/PcscErrors.h"
#include "card/StatusWords.h"
#include "trace/PcscTrace.h"

namespace telvar {

namespace {

// Room for a short APDU's longest answer: 256 data bytes and the status words.
constexpr std::uint32_t kAnswerRoom = 258;

// pop_back drops the hex text's final character so that no separator trails the last byte; empty
// text is left as it is.
std::string Spaced(const std::uint8_t* bytes, std::size_t count) {
  std::string text = BytesToHex(bytes, static_cast<std::int32_t>(count), 1);
  if (!text.empty()) text.pop_back();
  return text;
}

std::string CommandText(const std::vector<std::uint8_t>& command) {
  // Only a PIN-carrying command longer than its 5-byte header is masked. The header stays readable
  // and each data byte becomes "**", so a 13-byte PIN command shows 5 bytes and then eight "**".
  if (!CarriesPin(command.data(), command.size()) || command.size() <= 5) {
    return Spaced(command.data(), command.size());
  }
  std::string text = Spaced(command.data(), 5);
  for (std::size_t i = 5; i < command.size(); ++i) text += " **";
  return text;
}

}  // namespace

void CommandHistory::Add(const std::string& command) {
  // A command that does not parse has no bytes, so it counts as carrying no PIN and is kept as
  // typed.
  const std::optional<std::vector<std::uint8_t>> bytes = [&] {
    const ParsedApdu parsed = ParseApdu(command);
    return parsed.Ok() ? std::optional(parsed.bytes) : std::nullopt;
  }();
  const bool pin = bytes && CarriesPin(bytes->data(), bytes->size());
  // Empty input, PIN commands and a repeat of the newest entry are not stored, so a PIN can never
  // be recalled from the history.
  if (!command.empty() && !pin && (entries_.empty() || entries_.back() != command)) {
    entries_.push_back(command);
  }
  // Every Add, stored or not, puts the cursor one past the newest entry.
  position_ = entries_.size();
}

// With entries A and B and the cursor at the end, Older gives B, then A, then nothing. Newer then
// gives B, then an empty string for a fresh line, then nothing.
std::optional<std::string> CommandHistory::Older() {
  if (position_ == 0) return std::nullopt;
  return entries_[--position_];
}

std::optional<std::string> CommandHistory::Newer() {
  if (position_ >= entries_.size()) return std::nullopt;
  ++position_;
  return position_ == entries_.size() ? std::string() : entries_[position_];
}

bool ConsoleExchange::Expected() const {
  // Only a connected exchange with a zero result and an answer ending in 90 00 counts as expected.
  return connected && code == 0 && answer.size() >= 2 &&
         static_cast<std::uint8_t>(answer[answer.size() - 2]) == 0x90 && answer.back() == 0x00;
}

ConsoleExchange SendConsoleCommand(Pcsc& pcsc, Module1& card,
                                   const std::vector<std::uint8_t>& command) {
  ConsoleExchange exchange;
  exchange.command = command;
  // A zero card handle means no connection: nothing is sent and connected is false.
  if (card.hCard == 0) {
    exchange.connected = false;
    return exchange;
  }
  // kAnswerRoom is offered as the room for the answer.
  exchange.code =
      ExchangeBytes(pcsc, card, command.data(), command.size(), kAnswerRoom, exchange.answer);
  return exchange;
}

std::string ConsoleLogText(const ConsoleExchange& exchange, const std::string& time) {
  std::string text = time + "  > " + CommandText(exchange.command) + "\n";
  if (!exchange.connected) return text + time + "  No card is connected: nothing was sent.\n";
  // A failed exchange logs its PC/SC error text instead of an answer.
  if (exchange.code != 0) return text + time + "  failed: " + PcscErrorText(exchange.code) + "\n";
  const std::string& answer = exchange.answer;
  text +=
      time + "  < " + Spaced(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
  if (answer.size() < 2) return text + "  (no status words)\n";
  // The instruction byte, command[1], picks the reading of 98 04. A command shorter than 2 bytes
  // passes 0.
  const std::string meaning =
      StatusWordMeaning(exchange.command.size() >= 2 ? exchange.command[1] : 0,
                        static_cast<std::uint8_t>(answer[answer.size() - 2]),
                        static_cast<std::uint8_t>(answer.back()));
  return text + (meaning.empty() ? "" : "  (" + meaning + ")") + "\n";
}

std::string ResetConsoleCard(Pcsc& pcsc, Module1& card, const std::string& time, PcscResult& code) {
  if (card.hCard == 0) {
    // kInvalidHandle makes a script stop on a reset with no card, as it does on any failed reset.
    code = pcsc::kInvalidHandle;
    return time + "  reset: no card is connected.\n";
  }
  // Reconnects shared with T0 or T1 and resets the card, with card.ActiveProtocol as Reconnect's
  // output. The result is kept in card.LastResult either way.
  code = pcsc.Reconnect(card.hCard, pcsc::kShareShared, pcsc::kProtocolT0OrT1, pcsc::kResetCard,
                        card.ActiveProtocol);
  card.LastResult = code;
  if (code != 0) return time + "  reset failed: " + PcscErrorText(code) + "\n";
  return time + "  reset: the card was reset and reconnected.\n";
}

ScriptOutcome RunConsoleScript(Pcsc& pcsc, Module1& card, const ParsedScript& script,
                               bool stopOnUnexpected, const std::function<std::string()>& clock,
                               const std::function<void(const std::string&)>& log) {
  ScriptOutcome outcome;
  for (const ScriptStep& step : script.steps) {
    // stepsRun also counts the step that stops the script, so a stop at the third step reports 3.
    ++outcome.stepsRun;
    if (step.kind == ScriptStep::Kind::Reset) {
      PcscResult code = 0;
      log(ResetConsoleCard(pcsc, card, clock(), code));
      // A failed reset stops the script at its line.
      if (code != 0) {
        outcome.stoppedAtLine = step.line;
        return outcome;
      }
      continue;
    }
    const ConsoleExchange exchange = SendConsoleCommand(pcsc, card, step.apdu);
    log(ConsoleLogText(exchange, clock()));
    const bool failed = !exchange.connected || exchange.code != 0;
    // A send with no card or a PC/SC failure always stops the script. An answer other than 90 00
    // stops it only when stopOnUnexpected is set.
    if (failed || (stopOnUnexpected && !exchange.Expected())) {
      outcome.stoppedAtLine = step.line;
      return outcome;
    }
  }
  // Reaching the end leaves stoppedAtLine as the default ScriptOutcome gave it.
  return outcome;
}

}  // namespace telvar
