#include "card/Exchange.h"

#include <array>
#include <cstring>

#include "card/Command.h"
#include "card/Instructions.h"
#include "card/Secret.h"

namespace telvar {

std::int32_t TransmitApdu(Pcsc& pcsc, Module1& card, DECLARE& exchange,
                          const std::string& commandText, std::int32_t sendLength,
                          ExchangeBuffer& responseText) {
  if (sendLength < 0 || sendLength > kCommandAreaSize ||
      static_cast<std::size_t>(sendLength) > commandText.size()) {
    return -1;
  }
  std::array<std::uint8_t, kCommandAreaSize> command;
  std::memcpy(command.data(), commandText.data(), static_cast<std::size_t>(sendLength));

  std::string answer;
  ExchangeBytes(pcsc, card, command.data(), static_cast<std::size_t>(sendLength), kResponseCapacity,
                answer);

  // The local copy of a PIN command goes as the exchange's other copies do.
  if (sendLength >= 2 && InsCarriesPin(command[1])) {
    WipeBytes(command.data(), static_cast<std::size_t>(sendLength));
  }
  const std::size_t n = answer.size();
  responseText.Overwrite(answer.data(), n);
  if (n >= 2) {  // fewer: no status words; keep those of the last full answer
    exchange.StatusWords.Sw1 = static_cast<std::uint8_t>(answer[n - 2]);
    exchange.StatusWords.Sw2 = static_cast<std::uint8_t>(answer[n - 1]);
    exchange.ResponseLength = static_cast<std::int32_t>(n);
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace telvar
