#pragma once

#include <string>

namespace telvar {

struct HexBoxConversion {
  std::string converted;  // the bytes converted before a bad piece, or all of them
  bool complete = false;
};

// The PIN dialog's ASCII conversion of its hex box: two digits at a time, a single digit left at
// the end being the high half of a byte (3 gives 0x30). A piece that holds anything but hex
// digits stops it, so that no PIN byte is ever made from characters that are not hex digits.
HexBoxConversion ConvertHexBox(const std::string& hex);

}  // namespace telvar
