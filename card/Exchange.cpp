#include "card/Exchange.h"

#include <array>
#include <cstring>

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

  std::array<std::uint8_t, kCommandAreaSize> response{};
  std::uint32_t receiveLength = kResponseCapacity;
  card.LastResult =
      pcsc.Transmit(card.hCard, card.ActiveProtocol, command.data(),
                    static_cast<std::uint32_t>(sendLength), response.data(), receiveLength);

  // The local copy of a PIN command goes as the exchange's other copies do.
  if (sendLength >= 2 && InsCarriesPin(command[1])) {
    WipeBytes(command.data(), static_cast<std::size_t>(sendLength));
  }
  // Whatever the call returned, go on with the length it left.
  const std::size_t n = receiveLength <= kResponseCapacity ? receiveLength : kResponseCapacity;
  responseText.Overwrite(reinterpret_cast<const char*>(response.data()), n);
  if (n >= 2) {  // fewer: no status words; keep those of the last full answer
    exchange.StatusWords.Sw1 = response[n - 2];
    exchange.StatusWords.Sw2 = response[n - 1];
    exchange.ResponseLength = static_cast<std::int32_t>(n);
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace telvar
