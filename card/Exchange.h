#pragma once

#include <cstdint>
#include <string>

#include "card/CardState.h"
#include "card/Pcsc.h"

namespace telvar {

constexpr std::int32_t kCommandAreaSize = 602;
constexpr std::uint32_t kResponseCapacity = 255;

// One exchange with the card on `card.hCard`. Sends the first `sendLength` characters of
// `commandText` as bytes and writes the n response bytes over the first n characters of
// `responseText`. `LastResult` receives the call's code; `StatusWords` and `ResponseLength`
// change only when at least two bytes came back. A length that does not fit the command area
// or the text ends it quietly with nothing sent and nothing changed.
// Returns the number of bytes the card answered, or -1 when nothing was sent.
std::int32_t TransmitApdu(Pcsc& pcsc, Module1& card, DECLARE& exchange,
                          const std::string& commandText, std::int32_t sendLength,
                          ExchangeBuffer& responseText);

}  // namespace telvar
