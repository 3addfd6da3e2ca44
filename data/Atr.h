#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvar {

// One byte (or group of bytes) of an answer to reset, with what it means.
struct AtrField {
  std::string name;     // "TS", "T0", "TA1", ..., "Historical bytes", "TCK"
  std::string hex;      // the bytes, "3B" or "54 45 4C"
  std::string meaning;  // one or more lines, '\n' between them
};

// An answer to reset decoded after ISO/IEC 7816-3: the character frame, the interface bytes,
// the historical bytes and the check byte. A malformed ATR is decoded as far as it goes and
// its problems are listed; nothing is read past its end.
struct AtrDecoding {
  std::vector<AtrField> fields;
  std::vector<int> protocols;  // T values offered, in the order of the TDi (T=0 when no TD1)
  std::vector<std::uint8_t> historical;
  bool tckPresent = false;
  bool tckValid = false;
  std::vector<std::string> problems;  // empty for a well-formed ATR

  bool WellFormed() const { return problems.empty(); }
};

// The longest ATR the standard allows: TS and 32 further bytes.
constexpr std::size_t kMaxAtrLength = 33;

AtrDecoding DecodeAtr(const std::uint8_t* atr, std::size_t length);
inline AtrDecoding DecodeAtr(const std::vector<std::uint8_t>& atr) {
  return DecodeAtr(atr.data(), atr.size());
}

// The decoding as a person reads it: one "NAME  HEX  meaning" block per field, then the
// protocols, then the problems.
std::string FormatAtrDecoding(const AtrDecoding& decoding);

// "3B 06 54" (upper case, single spaces): the form the known-ATR list matches against.
std::string AtrText(const std::uint8_t* atr, std::size_t length);

}  // namespace telvar
