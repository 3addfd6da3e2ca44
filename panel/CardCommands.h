#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "card/CardState.h"
#include "card/Command.h"
#include "card/Pcsc.h"
#include "card/Secret.h"

namespace telvar {

// The outcome of one card command: answered means the card returned its status words.
struct CommandOutcome {
  bool answered = false;
  PcscResult code = 0;
  std::int32_t bytesReceived = -1;
};

// Lays a TELVAR command (class 0xEE) out in the exchange fields and exchanges it with the card
// as a Command; the answer goes back into the exchange fields as TransmitApdu leaves it. The
// send length is 5 (a command without data, P3 its Le) or 5 + P3; where the data is shorter, the
// filling spaces of SendBuffer go out. A layout that no command has is not sent.
CommandOutcome RunCardCommand(Pcsc& pcsc, Module1& card, DECLARE& exchange, Instruction instruction,
                              int p1, int p2, int p3, const std::string& data,
                              std::int32_t sendLength);

// The outcome of a command sent through the command layer, as the panel reports it.
CommandOutcome OutcomeOf(const Response& response);

// "Response 90 0" (plain), or "Response OK - 90 0" / "Response ERROR - 98 4 Refer to User
// guide" (verdict: only SW1 0x90 is OK).
std::string ResponseMessage(const StatusWordsRecord& statusWords, bool verdict);
bool ResponseIsOk(const StatusWordsRecord& statusWords);

// What the panel shows instead of a response when the card never answered.
std::string CommandFailureText(const CommandOutcome& outcome);

// The offset's high part (the divisor is 255, not 256: equal for every offset the slider
// allows) and low byte.
int OffsetP1(int offset);
int OffsetP2(int offset);

// The slider labels: four upper-case hex digits, "0001", "07D0".
std::string FourDigitHex(int value);

// The PIN's characters without leading and trailing spaces, then 0xFF up to eight bytes.
std::string BuildPinBlock(const std::string& pin);

}  // namespace telvar
