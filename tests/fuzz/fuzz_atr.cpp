// The ATR decoder and the known-ATR list's parser and pattern matcher on any input. The first
// byte picks what the rest is: an ATR, or a list followed by an ATR to name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/Atr.h"
#include "data/KnownAtrs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode % 2 == 0) {
    const AtrDecoding decoding = DecodeAtr(data, size);
    const std::string text = FormatAtrDecoding(decoding);
    if (text.empty()) std::abort();
    if (decoding.WellFormed() != decoding.problems.empty()) std::abort();
    if (decoding.tckValid && !decoding.tckPresent) std::abort();
    if (decoding.historical.size() > 15) std::abort();
    // Nothing is decoded from beyond the end: the fields' bytes fit in the ATR.
    std::size_t shown = 0;
    for (const AtrField& field : decoding.fields) shown += (field.hex.size() + 1) / 3;
    if (shown > size) std::abort();
    if (size > 0 && size <= kMaxAtrLength && decoding.WellFormed() && shown != size) std::abort();
    return 0;
  }
  // A list, then (after the last NUL) the ATR to look up.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t split = all.rfind('\0');
  const std::string_view listText = split == std::string_view::npos ? all : all.substr(0, split);
  const std::string_view atr =
      split == std::string_view::npos ? std::string_view() : all.substr(split + 1);
  const auto list = ParseKnownAtrList(listText);
  const auto* atrBytes = reinterpret_cast<const std::uint8_t*>(atr.data());
  const auto names = KnownAtrDescriptions(list, atrBytes, atr.size());
  std::size_t all_descriptions = 0;
  for (const KnownAtr& entry : list) {
    all_descriptions += entry.descriptions.size();
    if (entry.pattern.empty() || entry.pattern[0] == '#' || entry.pattern[0] == '\t') std::abort();
    // Every pattern matches itself's literal text when it has no operator.
    if (entry.pattern.find_first_of(".[]*()|?+{}\\^$") == std::string::npos &&
        !AtrPatternMatches(entry.pattern, entry.pattern)) {
      std::abort();
    }
  }
  if (names.size() > all_descriptions) std::abort();
  return 0;
}
