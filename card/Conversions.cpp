#include "card/Conversions.h"

#include <algorithm>

namespace telvar {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, std::uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

}  // namespace

std::string BytesToHex(const std::uint8_t* bytes, std::int32_t count, std::int16_t spaced) {
  std::string result;
  for (std::int32_t i = 0; i < count; ++i) {
    AppendHexByte(result, bytes[i]);
    if (spaced != 0) result += ' ';
  }
  return result;
}

std::string BytesToText(const std::uint8_t* bytes, std::int32_t count) {
  std::string result;
  for (std::int32_t i = 0; i < count; ++i) result += static_cast<char>(bytes[i]);
  return result;
}

std::int16_t HexDigitValue(std::string_view text) {
  if (text.empty()) return 0;
  int v = static_cast<unsigned char>(text[0]) - 48;
  if (v > 10) v -= 7;  // 10, not 9: the colon keeps the value 10
  if (v > 15) v -= 32;
  return static_cast<std::int16_t>(v);
}

std::int32_t HexPairValue(std::string_view text) {
  const std::int32_t high = HexDigitValue(text);
  const std::int32_t low = text.size() >= 2 ? HexDigitValue(text.substr(1)) : 0;
  return high * 16 + low;
}

std::optional<std::string> HexToText(std::string text) {
  const std::size_t n = text.size();
  text += '0';  // an odd last digit becomes the high half of a byte
  std::string result;
  for (std::size_t i = 0; i < n; i += 2) {
    const std::int32_t v = HexPairValue(std::string_view(text).substr(i, 2));
    if (v < 0 || v > 255) return std::nullopt;
    result += static_cast<char>(v);
  }
  return result;
}

std::string TextToHex(std::string_view text) {
  std::string result;
  for (char c : text) AppendHexByte(result, static_cast<std::uint8_t>(c));
  return result;
}

std::string HexNumber(std::uint64_t value) {
  return HexDigits(value, 1);
}

std::string HexDigits(std::uint64_t value, int minimumDigits) {
  char buffer[16];
  std::size_t start = sizeof buffer;
  do {
    buffer[--start] = kHexDigits[value & 0x0F];
    value >>= 4;
  } while (value != 0 || sizeof buffer - start < static_cast<std::size_t>(minimumDigits));
  return std::string(buffer + start, sizeof buffer - start);
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string result;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      result += c;
    } else {
      result += static_cast<char>(0xC0 | (b >> 6));
      result += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return result;
}

std::vector<std::string> SplitReaderList(std::string_view list) {
  std::vector<std::string> names;
  std::size_t position = 0;
  while (position < list.size() && list[position] != '\0') {
    const std::size_t end = std::min(list.find('\0', position), list.size());
    names.emplace_back(list.substr(position, end - position));
    position = end + 1;
  }
  return names;
}

}  // namespace telvar
