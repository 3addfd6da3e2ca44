/*
 * Converts between raw bytes, byte text (one char per byte) and upper-case hex text, splits PC/SC
 * reader lists, and turns outside bytes into printable UTF-8. Every hex writer here goes through
 * kHexDigits, via AppendHexByte or HexDigits. VisibleText walks its input one UTF-8 sequence at a
 * time with Utf8Sequence and escapes whatever IsControl or IsBidiControl flags.
 */
#include "card/Conversions.h"

#include <algorithm>

namespace telvar {

namespace {

// Indexed by a nibble 0..15, so the terminating NUL at index 16 is never read.
const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void AppendHexByte(std::string& out, std::uint8_t byte) {
  // High nibble first: 0x3C appends '3' then 'C'.
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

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
  // Subtracting 48 maps '0'..'9' to 0..9. 'A' (65) gives 17, which less 7 is 10. 'a' (97) gives
  // 49, then 42, then less 32 is 10.
  int v = static_cast<unsigned char>(text[0]) - 48;
  if (v > 10) v -= 7;  // 10, not 9: the colon keeps the value 10
  // Other characters land wherever the arithmetic puts them: 'G' gives 23, then 16, then -16.
  if (v > 15) v -= 32;
  return static_cast<std::int16_t>(v);
}

std::int32_t HexPairValue(std::string_view text) {
  const std::int32_t high = HexDigitValue(text);
  // A one-character text counts as the high digit with a zero low half, so "A" yields 160.
  const std::int32_t low = text.size() >= 2 ? HexDigitValue(text.substr(1)) : 0;
  return high * 16 + low;
}

std::optional<std::string> HexToText(std::string text) {
  const std::size_t n = text.size();
  text += '0';  // an odd last digit becomes the high half of a byte
  std::string result;
  // Stepping up to n, the unpadded length, reads "ABC" (padded to "ABC0") as AB, then C0.
  for (std::size_t i = 0; i < n; i += 2) {
    const std::int32_t v = HexPairValue(std::string_view(text).substr(i, 2));
    // Two hex digits give at most 255, so only a pair holding some other character can leave
    // 0..255.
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

int HexDigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string CharacterShown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII other than space is quoted. Space, control bytes and bytes from 0x7F up are
  // named in hex.
  if (byte >= 0x21 && byte < 0x7F) return std::string("'") + c + "'";
  return "the byte 0x" + HexDigits(byte, 2);
}

std::string HexNumber(std::uint64_t value) {
  return HexDigits(value, 1);
}

std::string HexDigits(std::uint64_t value, int minimumDigits) {
  // Sixteen characters hold every hex digit of a 64-bit value, so minimumDigits must stay at most
  // 16.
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
      // Bytes 0x80..0xFF become two-byte sequences: 0xE9 gives C3 A9.
      result += static_cast<char>(0xC0 | (b >> 6));
      result += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return result;
}

std::vector<std::string> SplitReaderList(std::string_view list) {
  std::vector<std::string> names;
  std::size_t position = 0;
  // An empty name (a NUL where a name would start) ends the list: "A\0B\0\0" gives A and B.
  while (position < list.size() && list[position] != '\0') {
    // Without a closing NUL, the last name runs to the end of the text.
    const std::size_t end = std::min(list.find('\0', position), list.size());
    names.emplace_back(list.substr(position, end - position));
    position = end + 1;
  }
  return names;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or
// 0 when none starts there (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Sequence(std::string_view text, std::uint32_t& codePoint) {
  // Reads byte i as unsigned. Callers must pass a non-empty text, because byte(0) is read before
  // any size check.
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
    lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text starts no character.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
  }
  // The lowest check rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (codePoint < lowest || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

// True for C0 controls, DEL, C1 controls, and the line and paragraph separators.
bool IsControl(std::uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
         codePoint == 0x2029;
}

// Unicode's bidirectional controls (the marks, embeddings, overrides and isolates): shown as
// they are, one would reorder the rest of a listed name, or of the trace line that carries it.
bool IsBidiControl(std::uint32_t codePoint) {
  return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string VisibleText(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  while (!bytes.empty()) {
    std::uint32_t codePoint = 0;
    const std::size_t length = Utf8Sequence(bytes, codePoint);
    // An invalid byte is escaped alone and the scan resumes at the next byte, so one stray byte
    // never hides the valid characters after it.
    if (length == 0 || (length == 1 && IsControl(codePoint))) {
      // A byte that starts no character, or a one-byte control character.
      result += "\\x";
      AppendHexByte(result, static_cast<std::uint8_t>(bytes[0]));
      bytes.remove_prefix(1);
    } else if (IsControl(codePoint) || IsBidiControl(codePoint)) {
      result += "\\u" + HexDigits(codePoint, 4);
      bytes.remove_prefix(length);
    } else {
      result.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return result;
}

}  // namespace telvar
