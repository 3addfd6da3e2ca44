/*
 * Builds TELVAR commands, exchanges them with the card, and turns their answers into the panel's
 * messages. RunCardCommand first writes the header and data into the DECLARE exchange record,
 * then, when the send length fits a command layout, builds a Command from SendBuffer, sends it
 * through Send and copies the answer and status words back into the record. The other helpers
 * format outcomes and status words, split a slider offset into P1 and P2, and build the eight-byte
 * PIN block.
 */
#include "panel/CardCommands.h"

#include <cmath>
#include <cstdio>

#include "card/Conversions.h"
#include "card/Instructions.h"
#include "card/PcscErrors.h"

namespace telvar {

CommandOutcome RunCardCommand(Pcsc& pcsc, Module1& card, DECLARE& exchange, Instruction instruction,
                              int p1, int p2, int p3, const std::string& data,
                              std::int32_t sendLength) {
  exchange.CommandHeader = CommandHeaderRecord{
      kTelvarClass, static_cast<std::int16_t>(InsByte(instruction)), static_cast<std::int16_t>(p1),
      static_cast<std::int16_t>(p2), static_cast<std::int16_t>(p3)};
  const CommandHeaderRecord& h = exchange.CommandHeader;
  std::string text;
  // Each header field becomes one character, so SendBuffer starts with CLA INS P1 P2 P3.
  for (std::int16_t value : {h.Cla, h.Ins, h.P1, h.P2, h.P3}) text += static_cast<char>(value);
  text += data;
  exchange.SendBuffer = text;
  // The local copy holds the data, a PIN block among them, so it is wiped once SendBuffer has it.
  WipeSecret(text);
  exchange.SendLength = sendLength;

  CommandOutcome outcome;
  // P3 8 with send length 13 sends data; send length 5 sends none and P3 is the Le; any other
  // layout, such as 13 with P3 0, returns the default outcome: not answered, code 0, bytesReceived
  // -1.
  const bool withData = sendLength == 5 + p3 && p3 > 0;
  if (sendLength != 5 && !withData) return outcome;  // nothing sent, nothing changed
  Command command;
  command.cla = static_cast<std::uint8_t>(h.Cla);
  command.instruction = instruction;
  command.p1 = static_cast<std::uint8_t>(h.P1);
  command.p2 = static_cast<std::uint8_t>(h.P2);
  // The data sent are SendBuffer's characters after the header, its filling spaces included.
  // Copied in place, so that a PIN block leaves no copy behind.
  if (withData) command.data.assign(exchange.SendBuffer.str(), 5, static_cast<std::size_t>(p3));
  if (!withData) command.le = static_cast<std::uint8_t>(h.P3);
  const Response response = Send(pcsc, card, command);
  outcome = OutcomeOf(response);
  // Not sent: the record's receive buffer and status words keep their earlier values.
  if (!response.sent) return outcome;

  const std::size_t n = response.bytes.size();
  // All n bytes go in, the status words at the end included.
  exchange.RecvBuffer.Overwrite(response.bytes.data(), n);
  if (n >= 2) {  // fewer: no status words; keep those of the last full answer
    exchange.StatusWords.Sw1 = static_cast<std::uint8_t>(response.bytes[n - 2]);
    exchange.StatusWords.Sw2 = static_cast<std::uint8_t>(response.bytes[n - 1]);
    exchange.ResponseLength = static_cast<std::int32_t>(n);
  }
  return outcome;
}

CommandOutcome OutcomeOf(const Response& response) {
  CommandOutcome outcome;
  outcome.code = response.code;
  outcome.answered = response.Answered();
  // -1 tells a command never sent from an empty answer.
  outcome.bytesReceived = response.sent ? static_cast<std::int32_t>(response.bytes.size()) : -1;
  return outcome;
}

bool ResponseIsOk(const StatusWordsRecord& statusWords) {
  // Only SW1 is checked: 0x90 with any SW2 counts as OK.
  return statusWords.Sw1 == 0x90;
}

std::string ResponseMessage(const StatusWordsRecord& statusWords, bool verdict) {
  const std::string words = HexNumber(static_cast<std::uint16_t>(statusWords.Sw1)) + " " +
                            HexNumber(static_cast<std::uint16_t>(statusWords.Sw2));
  if (!verdict) return "Response " + words;
  if (ResponseIsOk(statusWords)) return "Response OK - " + words;
  return "Response ERROR - " + words + " Refer to User guide";
}

std::string CommandFailureText(const CommandOutcome& outcome) {
  if (outcome.code != 0) return "Card command failed: " + PcscErrorText(outcome.code);
  // Never sent (-1) is reported as an answer of 0 bytes.
  const std::int32_t n = outcome.bytesReceived < 0 ? 0 : outcome.bytesReceived;
  return "Card command failed: the card's answer of " + std::to_string(n) + " byte" +
         (n == 1 ? "" : "s") + " holds no status words (0x00000000)";
}

int OffsetP1(int offset) {
  // Divided by 255 and rounded, the high byte k gives k + k/255, which rounds back to k while k is
  // at most 127: 0x7D00 gives 32000 / 255 = 125.49, so 125 = 0x7D.
  return static_cast<int>(std::lround(static_cast<double>(offset & 0xFF00) / 255.0));
}

int OffsetP2(int offset) {
  return offset & 0x00FF;
}

std::string FourDigitHex(int value) {
  const std::string digits = HexDigits(static_cast<std::uint32_t>(value), 4);
  // Only the last four digits are kept, so a label is always four digits wide.
  return digits.substr(digits.size() - 4);
}

std::string BuildPinBlock(const std::string& pin) {
  // An empty or all-space PIN trims to nothing, and the block is eight 0xFF bytes.
  const auto first = pin.find_first_not_of(' ');
  std::string trimmed = first == std::string::npos
                            ? std::string()
                            : pin.substr(first, pin.find_last_not_of(' ') - first + 1);
  // Characters beyond the eighth are dropped.
  std::string block = trimmed.substr(0, 8);
  block.append(8 - block.size(), static_cast<char>(0xFF));
  WipeSecret(trimmed);
  return block;
}

}  // namespace telvar
