/*
 * Converts a card file's bytes between memory and the two file forms, raw bytes and hex text, and
 * renders them as a hex dump for display. Loading goes through LoadDataFile, which hands hex text
 * to ParseHexText and otherwise takes the content as it is; saving goes through DataFileContent,
 * whose hex form HexFileText writes exactly the layout ParseHexText accepts. Every refusal leaves
 * the bytes empty and puts the reason in error.
 */
#include "data/DataFile.h"

#include <cctype>

#include "card/Conversions.h"

namespace telvar {

namespace {

// Only these six ASCII characters count as white space, whatever the locale.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

DataFormat FormatForPath(std::string_view path) {
  // A name shorter than four characters cannot end in ".hex", so it is raw; "a.HEX" gives the tail
  // ".HEX", lowered to ".hex", so Hex.
  if (path.size() < 4) return DataFormat::Raw;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".hex" ? DataFormat::Hex : DataFormat::Raw;
}

LoadedData ParseHexText(std::string_view text) {
  // Editors on Windows begin a UTF-8 file with a byte order mark; it is no part of the text, so
  // columns count from the character after it. Anywhere else it is refused like any other byte.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  LoadedData result;
  // column counts bytes from 1 within the line, so a multi-byte UTF-8 character moves it by more
  // than one; high holds the first digit of a pair, -1 between pairs.
  std::size_t line = 1, column = 0, digits = 0;
  int high = -1;
  for (const char c : text) {
    ++column;
    // CR is white space, so lines ending in CR LF read like lines ending in LF.
    if (c == '\n') {
      ++line;
      column = 0;
      continue;
    }
    if (IsWhiteSpace(c)) continue;
    const int value = HexDigitOf(c);
    if (value < 0) {
      result.bytes.clear();
      result.error = "Line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                     CharacterShown(c) + " is not a hex digit or white space.";
      return result;
    }
    ++digits;
    if (high < 0) {
      high = value;
    } else {
      // The first digit is the high nibble: "4" then "1" give 4 * 16 + 1 = 0x41.
      result.bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  // digits counts every digit read, so an odd count such as 3 means high still holds the third
  // digit.
  if (digits == 0) {
    result.error = "The file holds no hex digits: there is nothing to restore.";
  } else if (high >= 0) {
    result.bytes.clear();
    result.error = "The file holds an odd number of hex digits (" + std::to_string(digits) +
                   "): its last byte is incomplete.";
  }
  return result;
}

LoadedData LoadDataFile(std::string_view content, DataFormat format) {
  if (format == DataFormat::Hex) return ParseHexText(content);
  LoadedData result;
  if (content.empty()) {
    result.error = "The file is empty: there is nothing to restore.";
    return result;
  }
  result.bytes.assign(content.begin(), content.end());
  return result;
}

std::string HexFileText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Three characters per byte: two digits, then a space or a line feed.
  text.reserve(bytes.size() * 3 + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    AppendHexByte(text, bytes[i]);
    // The bytes at index 15, 31, ... end a line, and so does the last byte, so any non-empty text
    // ends in a line feed; no bytes give an empty text, which ParseHexText refuses.
    text += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return text;
}

std::string DataFileContent(const std::vector<std::uint8_t>& bytes, DataFormat format) {
  if (format == DataFormat::Hex) return HexFileText(bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string HexDump(const std::uint8_t* bytes, std::size_t count, std::size_t firstOffset) {
  std::string text;
  text.reserve((count / 16 + 1) * 80);
  for (std::size_t line = 0; line < count; line += 16) {
    const std::size_t offset = firstOffset + line;
    // Offsets above 0xFFFF widen to eight digits, so a line at 0x10000 shows "00010000" where
    // earlier lines show four digits.
    text += HexDigits(offset, offset > 0xFFFF ? 8 : 4);
    text += "  ";
    for (std::size_t i = 0; i < 16; ++i) {
      if (line + i < count) {
        AppendHexByte(text, bytes[line + i]);
        text += ' ';
      } else {
        // A short last line is padded with three spaces per missing byte so that its character
        // column lines up with the lines above.
        text += "   ";
      }
      // The extra space after the eighth byte splits the hex into two groups of eight.
      if (i == 7) text += ' ';
    }
    text += ' ';
    for (std::size_t i = 0; i < 16 && line + i < count; ++i) {
      const std::uint8_t b = bytes[line + i];
      if (b < 0x20 || (b >= 0x7F && b <= 0x9F)) {
        text += '.';
      } else if (b < 0x80) {
        text += static_cast<char>(b);
      } else {  // Latin-1 to UTF-8
        // Latin-1 bytes A0-FF are the code points U+00A0-U+00FF, two bytes in UTF-8: 0xE9 gives
        // 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        text += static_cast<char>(0xC0 | (b >> 6));
        text += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace telvar
