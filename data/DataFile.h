#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// The two forms a card file's bytes are kept in: raw bytes (.bin), or hex text (.hex): two hex
// digits per byte, white space anywhere between the digits.
enum class DataFormat { Raw, Hex };

// .hex (any case) is hex text; every other name is raw bytes.
DataFormat FormatForPath(std::string_view path);

struct LoadedData {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty when the file was understood; bytes are then complete
  bool Ok() const { return error.empty(); }
};

// Hex text to bytes. Refused (with the reason): a character that is neither a hex digit nor
// white space (its line and column given), an odd number of digits, no digits at all. A UTF-8
// byte order mark at the very start is skipped.
LoadedData ParseHexText(std::string_view text);

// A file's content in the given form; an empty file is refused.
LoadedData LoadDataFile(std::string_view content, DataFormat format);

// Bytes as hex text: upper-case pairs, 16 to a line, one space between, a line feed after each
// line. ParseHexText reads it back to the same bytes.
std::string HexFileText(const std::vector<std::uint8_t>& bytes);

// What a file of this form holds for these bytes.
std::string DataFileContent(const std::vector<std::uint8_t>& bytes, DataFormat format);

// A hex dump: per line of 16 bytes the offset (4 hex digits from `firstOffset`), the bytes in
// hex, and the same bytes as Latin-1 characters with a dot for every control byte (00-1F,
// 7F-9F). UTF-8, one line feed after each line.
std::string HexDump(const std::uint8_t* bytes, std::size_t count, std::size_t firstOffset = 0);

}  // namespace telvar
