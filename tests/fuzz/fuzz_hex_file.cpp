// The .hex loader (and the .bin one, and the hex dump) on any input.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/DataFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LoadedData loaded = ParseHexText(text);
  if (loaded.Ok()) {
    if (loaded.bytes.empty()) std::abort();
    // Two digits per byte, and written out and read again it is the same.
    std::size_t digits = 0;
    for (char c : text) digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    if (digits != 2 * loaded.bytes.size()) std::abort();
    const LoadedData again = ParseHexText(HexFileText(loaded.bytes));
    if (!again.Ok() || again.bytes != loaded.bytes) std::abort();
  } else if (!loaded.bytes.empty()) {
    std::abort();  // a refused file yields no bytes
  }
  const LoadedData raw = LoadDataFile(text, DataFormat::Raw);
  if (raw.Ok() != (size > 0)) std::abort();
  const std::string dump = HexDump(data, size);
  std::size_t lines = 0;
  for (char c : dump) lines += c == '\n' ? 1 : 0;
  if (lines != (size + 15) / 16) std::abort();
  return 0;
}
