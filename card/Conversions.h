#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// Each byte as two upper-case hex digits; with spaced non-zero, each pair (the last one too) is
// followed by one space.
std::string BytesToHex(const std::uint8_t* bytes, std::int32_t count, std::int16_t spaced);

// Appends the byte as two upper-case hex digits. Every hex text of the program is made from
// this, HexDigits or BytesToHex.
void AppendHexByte(std::string& out, std::uint8_t byte);

// Byte text: one character per byte, zero bytes kept.
std::string BytesToText(const std::uint8_t* bytes, std::int32_t count);

// The value of the first character as a hex digit. Every character has a value; those that are
// no hex digits map outside 0..15 (see the digit table in the tests).
std::int16_t HexDigitValue(std::string_view text);

// First digit times 16 plus the second; missing digits count as 0.
std::int32_t HexPairValue(std::string_view text);

// Hex text to byte text, two characters at a time; an odd last digit is the high half of a byte.
// A pair whose value lies outside 0..255 has no byte: the result is then empty (nullopt).
std::optional<std::string> HexToText(std::string text);

// Byte text to hex text, two upper-case digits per character, no separators.
std::string TextToHex(std::string_view text);

// 0..15 for a hex digit (either case), -1 for any other character.
int HexDigitOf(char c);
// A character named in a message about text that is not what it should be: 'G' when it can be
// shown as it is, "the byte 0x0A" otherwise.
std::string CharacterShown(char c);

// Upper-case hexadecimal digits without leading zeros; 0 gives "0".
std::string HexNumber(std::uint64_t value);
// Upper-case hexadecimal digits, zero-padded to at least `minimumDigits` (at most 16).
std::string HexDigits(std::uint64_t value, int minimumDigits);

// The names in a PC/SC reader list: each ended by NUL, the list ended by an empty name (or by
// the end of the text).
std::vector<std::string> SplitReaderList(std::string_view list);

// Reports and messages end their lines with CR LF.
inline constexpr char kCrLf[] = "\r\n";

// Byte text (one char per byte, read as Latin-1) to UTF-8 and back, for the screen.
std::string Latin1ToUtf8(std::string_view bytes);

// Bytes from the outside world (a reader name, a device's own string) as UTF-8 text that shows
// every byte and can never break a line: what decodes as UTF-8 stays, every byte that does not
// shows as \xNN, and so do the one-byte control characters (C0 and DEL); the others (C1, the
// line and paragraph separators, the bidirectional marks, embeddings, overrides and isolates)
// show as \uNNNN. Text that needs none of this comes back unchanged.
std::string VisibleText(std::string_view bytes);

}  // namespace telvar
