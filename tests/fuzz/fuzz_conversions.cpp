// Hex and byte text conversions, and the PIN dialog's hex-box conversion, on any input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "card/Conversions.h"
#include "pin/PinConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  const std::string text(reinterpret_cast<const char*>(data), size);
  HexDigitValue(text);
  const std::int32_t pair = HexPairValue(text);
  if (pair < -816 || pair > 2856) std::abort();

  const auto bytes = HexToText(text);
  if (bytes && bytes->size() != (text.size() + 1) / 2) std::abort();
  // Byte text to hex and back is lossless.
  const std::string hex = TextToHex(text);
  if (hex.size() != 2 * text.size() || HexToText(hex) != text) std::abort();

  const std::string spaced = BytesToHex(data, static_cast<std::int32_t>(size), 1);
  if (spaced.size() != 3 * size) std::abort();
  if (BytesToText(data, static_cast<std::int32_t>(size)) != text) std::abort();
  Latin1ToUtf8(text);

  const HexBoxConversion box = ConvertHexBox(text);
  if (box.complete && HexToText(text) != box.converted) std::abort();
  return 0;
}
