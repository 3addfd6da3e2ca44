/*
 * Reads the known-ATR list that pcsc-tools installs and matches a card's ATR against its patterns.
 * ReadKnownAtrList fetches the text from the first readable location, ParseKnownAtrList splits it
 * into entries of a pattern and its descriptions, and KnownAtrDescriptions formats the ATR with
 * AtrText and gathers the descriptions of every entry AtrPatternMatches accepts. Matching compiles
 * a pattern into single-character atoms, each a set of accepted characters that may repeat, and
 * runs them over the ATR text as a set of reachable positions, with no backtracking. Each pattern
 * is compiled anew on every match.
 */
#include "data/KnownAtrs.h"

#include <array>
#include <bitset>
#include <fstream>
#include <iterator>
#include <sstream>

#include "data/Atr.h"

namespace telvar {

namespace {

// Trailing CR, spaces and tabs go, so CR LF files and stray blanks after a pattern do not change
// it.
std::string_view TrimRight(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// ASCII-only upper-casing, applied to pattern characters and ATR text alike, so "3b" in a pattern
// matches "3B".
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

struct Atom {
  // One bit per byte value: the characters this atom accepts.
  std::bitset<256> accepts;
  bool repeated = false;  // followed by '*'
};

// The pattern as a sequence of atoms; nothing when it uses an operator outside the subset.
std::optional<std::vector<Atom>> Compile(std::string_view pattern) {
  std::vector<Atom> atoms;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    Atom atom;
    if (c == '.') {
      atom.accepts.set();
      ++i;
    } else if (c == '[') {
      ++i;
      bool negate = false;
      if (i < pattern.size() && pattern[i] == '^') {
        negate = true;
        ++i;
      }
      bool closed = false;
      // A ']' straight after '[' or '[^' is a member, not the end of the class.
      bool firstInClass = true;
      while (i < pattern.size()) {
        const char member = pattern[i];
        if (member == ']' && !firstInClass) {
          closed = true;
          ++i;
          break;
        }
        // Escapes are outside the subset, so the whole pattern is refused.
        if (member == '\\') return std::nullopt;
        firstInClass = false;
        // A range needs a character after '-' other than ']': "[0-9]" sets '0' to '9', while in
        // "[A-]" the '-' is a plain member.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
          const auto from = static_cast<unsigned char>(Upper(member));
          const auto to = static_cast<unsigned char>(Upper(pattern[i + 2]));
          // A reversed range such as "[9-0]" refuses the whole pattern.
          if (from > to) return std::nullopt;
          for (unsigned v = from; v <= to; ++v) atom.accepts.set(v);
          i += 3;
        } else {
          atom.accepts.set(static_cast<unsigned char>(Upper(member)));
          ++i;
        }
      }
      if (!closed) return std::nullopt;
      // Negation comes after all members are set, so "[^0-9]" accepts every other byte value,
      // non-ASCII ones included.
      if (negate) atom.accepts.flip();
    } else if (c == '*') {
      // '*' with nothing before it, or a second '*' as in "3B**", refuses the pattern.
      if (atoms.empty() || atoms.back().repeated) return std::nullopt;
      atoms.back().repeated = true;
      ++i;
      continue;
    } else if (c == '(' || c == ')' || c == '|' || c == '?' || c == '+' || c == '{' || c == '}' ||
               c == '\\' || c == '^' || c == '$' || c == ']') {
      return std::nullopt;
    } else {
      // Every other character, the space included, is a literal.
      atom.accepts.set(static_cast<unsigned char>(Upper(c)));
      ++i;
    }
    atoms.push_back(atom);
  }
  return atoms;
}

}  // namespace

std::vector<KnownAtr> ParseKnownAtrList(std::string_view text) {
  std::vector<KnownAtr> list;
  bool inEntry = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    const std::string_view line = TrimRight(raw);
    if (line.empty()) {
      inEntry = false;
      continue;
    }
    if (line.front() == '#') continue;
    if (line.front() == '\t') {
      // Description lines are kept only after a pattern line; after an empty line they are dropped
      // until the next pattern.
      if (!inEntry) continue;  // a description without a pattern above it
      std::string_view description = line;
      while (!description.empty() && description.front() == '\t') description.remove_prefix(1);
      list.back().descriptions.emplace_back(description);
      continue;
    }
    // A pattern line starts a new entry even with no empty line before it, so two pattern lines in
    // a row make two entries, the first without descriptions.
    list.push_back({std::string(line), {}});
    inEntry = true;
  }
  return list;
}

bool AtrPatternMatches(std::string_view pattern, std::string_view atrText) {
  const auto atoms = Compile(TrimRight(pattern));
  if (!atoms) return false;
  // matched[j]: the atoms so far can match the first j characters of the ATR text.
  const std::size_t n = atrText.size();
  // Positions 0 to n of the text: j characters matched so far.
  std::vector<char> matched(n + 1, 0), next(n + 1, 0);
  // No atoms match the empty start of the text.
  matched[0] = 1;
  for (const Atom& atom : *atoms) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= n; ++j) {
      // j rises, so next[j - 1] is already set in this pass, which lets one repeated atom take
      // several characters in a row.
      if (atom.repeated) {
        // Zero or more: carried forward from j, or one more character after a match at j - 1.
        const bool here =
            matched[j] || (j > 0 && next[j - 1] &&
                           atom.accepts.test(static_cast<unsigned char>(Upper(atrText[j - 1]))));
        next[j] = here;
      } else if (j > 0 && matched[j - 1] &&
                 atom.accepts.test(static_cast<unsigned char>(Upper(atrText[j - 1])))) {
        next[j] = 1;
      }
    }
    matched.swap(next);
  }
  // The whole text must be used: pattern "3B" against "3B 02" leaves only matched[2] set, not
  // matched[5], so no match.
  return matched[n] != 0;
}

std::vector<std::string> KnownAtrDescriptions(const std::vector<KnownAtr>& list,
                                              const std::uint8_t* atr, std::size_t length) {
  const std::string text = AtrText(atr, length);
  std::vector<std::string> descriptions;
  for (const KnownAtr& entry : list) {
    if (AtrPatternMatches(entry.pattern, text)) {
      // One ATR can match several entries; their descriptions all come back, in list order.
      descriptions.insert(descriptions.end(), entry.descriptions.begin(), entry.descriptions.end());
    }
  }
  return descriptions;
}

std::vector<std::string> KnownAtrListLocations() {
  return {"/usr/share/pcsc/smartcard_list.txt", "/usr/local/share/pcsc/smartcard_list.txt"};
}

std::optional<KnownAtrListFile> ReadKnownAtrList(const std::vector<std::string>& locations) {
  for (const std::string& path : locations) {
    // Binary mode keeps the CRs; ParseKnownAtrList removes them itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    // A read error on one location moves on to the next.
    if (in.bad()) continue;
    return KnownAtrListFile{path, text.str()};
  }
  return std::nullopt;
}

}  // namespace telvar
