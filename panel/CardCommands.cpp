#include "panel/CardCommands.h"

#include <cmath>
#include <cstdio>

#include "card/Conversions.h"
#include "card/Exchange.h"
#include "card/Instructions.h"
#include "card/PcscErrors.h"

namespace telvar {

CommandOutcome RunCardCommand(Pcsc& pcsc, Module1& card, DECLARE& exchange, int ins, int p1, int p2,
                              int p3, const std::string& data, std::int32_t sendLength) {
  exchange.CommandHeader = CommandHeaderRecord{
      kTelvarClass, static_cast<std::int16_t>(ins), static_cast<std::int16_t>(p1),
      static_cast<std::int16_t>(p2), static_cast<std::int16_t>(p3)};
  const CommandHeaderRecord& h = exchange.CommandHeader;
  std::string command;
  for (std::int16_t value : {h.Cla, h.Ins, h.P1, h.P2, h.P3}) command += static_cast<char>(value);
  command += data;
  exchange.SendBuffer = command;
  WipeSecret(command);
  exchange.SendLength = sendLength;

  CommandOutcome outcome;
  outcome.bytesReceived = TransmitApdu(pcsc, card, exchange, exchange.SendBuffer.str(),
                                       exchange.SendLength, exchange.RecvBuffer);
  outcome.code = card.LastResult;
  outcome.answered = outcome.bytesReceived >= 2 && card.LastResult == 0;
  return outcome;
}

bool ResponseIsOk(const StatusWordsRecord& statusWords) {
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
  const std::int32_t n = outcome.bytesReceived < 0 ? 0 : outcome.bytesReceived;
  return "Card command failed: the card's answer of " + std::to_string(n) + " byte" +
         (n == 1 ? "" : "s") + " holds no status words (0x00000000)";
}

int OffsetP1(int offset) {
  return static_cast<int>(std::lround(static_cast<double>(offset & 0xFF00) / 255.0));
}

int OffsetP2(int offset) {
  return offset & 0x00FF;
}

std::string FourDigitHex(int value) {
  const std::string digits = HexDigits(static_cast<std::uint32_t>(value), 4);
  return digits.substr(digits.size() - 4);
}

std::string BuildPinBlock(const std::string& pin) {
  const auto first = pin.find_first_not_of(' ');
  std::string trimmed = first == std::string::npos
                            ? std::string()
                            : pin.substr(first, pin.find_last_not_of(' ') - first + 1);
  std::string block = trimmed.substr(0, 8);
  block.append(8 - block.size(), static_cast<char>(0xFF));
  WipeSecret(trimmed);
  return block;
}

}  // namespace telvar
