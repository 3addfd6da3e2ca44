#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

// One entry of the known-ATR list that pcsc-tools installs (smartcard_list.txt): an ATR
// pattern and the descriptions of the cards that answer it.
struct KnownAtr {
  std::string pattern;  // "3B 8F 80 01 80 4F 0C A0 00 00 03 06 .. 00 01 00 00 00 00 .."
  std::vector<std::string> descriptions;
};

// Reads the list's format: '#' comment lines, a pattern line, its tab-indented descriptions,
// an empty line between entries. Lines may end in CR LF.
std::vector<KnownAtr> ParseKnownAtrList(std::string_view text);

// Whether an ATR in upper-case spaced form ("3B 02 14 50") matches a pattern of the list as a
// whole. Patterns are the small regular expressions the list uses: hex digits, spaces, '.' for
// any character, [..] character classes (ranges, and ^ to negate), and '*' after any of these.
// A pattern with any other operator matches nothing.
bool AtrPatternMatches(std::string_view pattern, std::string_view atrText);

// The descriptions of every entry whose pattern matches, in the list's order.
std::vector<std::string> KnownAtrDescriptions(const std::vector<KnownAtr>& list,
                                              const std::uint8_t* atr, std::size_t length);

// Where pcsc-tools installs the list, in the order they are tried.
std::vector<std::string> KnownAtrListLocations();

// The list's text from the first of these locations that can be read; nothing when none can.
// The file is only ever read.
struct KnownAtrListFile {
  std::string path;
  std::string text;
};
std::optional<KnownAtrListFile> ReadKnownAtrList(const std::vector<std::string>& locations);

}  // namespace telvar
