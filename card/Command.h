#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "card/CardState.h"
#include "card/Instructions.h"
#include "card/Pcsc.h"

namespace telvar {

// The one way to the card: every command the program sends is a Command, every answer a
// Response, and a file command holds the card through HoldingTheCard.

// One command in the short form the TELVAR card takes over T=0 and T=1 alike:
// CLA INS P1 P2 P3, then the data. P3 is the data's length when the command carries data,
// otherwise Le, the number of bytes it expects back.
struct Command {
  std::uint8_t cla = kTelvarClass;
  Instruction instruction = Instruction::SelectFile;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  std::string data;  // byte text: one char per byte
  std::uint8_t le = 0;

  // A PIN or PUK in the data is wiped with the command.
  ~Command();
  Command() = default;
  Command(std::uint8_t cla, Instruction instruction, std::uint8_t p1, std::uint8_t p2,
          std::string data, std::uint8_t le);
  Command(const Command&) = default;
  Command(Command&&) = default;
  Command& operator=(const Command&) = default;
  Command& operator=(Command&&) = default;

  std::uint8_t P3() const;
  // One command carries at most 255 data bytes.
  bool Fits() const { return data.size() <= 0xFF; }
  // The bytes sent: the header, then the data.
  std::string Apdu() const;
  // The room offered for the answer: the expected bytes and the status words, at least 255.
  std::uint32_t AnswerRoom() const;
};

// The TELVAR card's file commands. The offset goes in P1 (high byte) and P2 (low byte).
Command SelectFileCommand(std::string_view fileId);
Command ReadBinaryCommand(std::size_t offset, std::uint8_t length);
Command UpdateBinaryCommand(std::size_t offset, std::string data);
Command GetResponseCommand(std::uint8_t length);

// The card's answer to one command, or why there is none.
struct Response {
  Instruction instruction = Instruction::SelectFile;  // the command answered
  bool sent = false;  // false: refused before it reached PC/SC (too much data)
  PcscResult code = 0;
  // Every byte that came back, status words last, as many as PC/SC reported (also after a
  // failed call, which may leave a length of its own).
  std::string bytes;

  // The call succeeded and the answer holds status words.
  bool Answered() const { return sent && code == 0 && bytes.size() >= 2; }
  std::uint8_t Sw1() const;  // 0 unless answered
  std::uint8_t Sw2() const;
  // 90 00
  bool Ok() const { return Answered() && Sw1() == 0x90 && Sw2() == 0x00; }
  // The answer's data: every byte before the status words (empty unless answered).
  std::string_view Data() const;
  // What the status words mean for this command; empty when the table has no entry or there
  // are no status words.
  std::string Meaning() const;
};

// Sends one command on the card state's connection and returns the card's answer. The card
// state's LastResult receives the call's result. A command that does not fit is not sent.
Response Send(Pcsc& pcsc, Module1& card, const Command& command);

// Exchanges bytes as they are (the exchange fields' own layout). `answer` receives as many bytes
// as PC/SC reported, at most `room`; returns the call's result, also kept in LastResult.
PcscResult ExchangeBytes(Pcsc& pcsc, Module1& card, const std::uint8_t* apdu, std::size_t length,
                         std::uint32_t room, std::string& answer);

// What came of holding the card for one piece of work.
struct CardHold {
  PcscResult begun = 0;              // BeginTransaction's result; not 0: nothing was sent
  std::optional<Response> selected;  // the file selected again, when one was named
  bool worked = false;               // the work ran
};

// Whether the card took a Select File: 90 00, or 9F xx (done, an answer of xx bytes waiting,
// as GSM-style cards say it).
bool SelectTaken(const Response& selected);

// The file selected belongs to the card, not to the connection: another program sharing the
// card may select another file between two of our commands, and ours would then reach its
// file. So a file command holds the card in a PC/SC transaction and, when `file` names one,
// selects that file again inside it; `work` runs only when the card took the select. The
// transaction ends before this returns, so that no other program waits while a message is
// read. Long work holds the card one chunk at a time, never a whole transfer: other programs
// get the card between chunks, and a transfer can stop between them.
CardHold HoldingTheCard(Pcsc& pcsc, Module1& card, const std::optional<std::string>& file,
                        const std::function<void()>& work);
// The same, for work that reads the select's answer (`hold.selected`), such as a GSM-style
// card's 9F xx with an answer waiting.
CardHold HoldingTheCard(Pcsc& pcsc, Module1& card, const std::optional<std::string>& file,
                        const std::function<void(const CardHold& hold)>& work);

}  // namespace telvar
