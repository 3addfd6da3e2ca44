/*
 * Hands out a fuzzer's buffer as bytes, words, length-prefixed pieces and a remainder, all read
 * forward from one shared position. Reading past the end yields zeros instead of failing.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvar::fuzz {

// Hands out the fuzzer's bytes piece by piece; zeros once they run out.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }
  std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t value = 0;
    // Little-endian: bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }
  // A length-prefixed piece of at most `maximum` bytes.
  std::vector<std::uint8_t> Piece(std::size_t maximum) {
    // The length is one byte, so a piece never exceeds 255 bytes whatever `maximum` is, and it is
    // shorter when the input runs out.
    std::size_t length = Byte();
    if (length > maximum) length = maximum;
    std::vector<std::uint8_t> piece;
    while (piece.size() < length && !Empty()) piece.push_back(Byte());
    return piece;
  }
  std::string Text(std::size_t maximum) {
    const auto piece = Piece(maximum);
    return std::string(piece.begin(), piece.end());
  }
  std::vector<std::uint8_t> Rest() {
    std::vector<std::uint8_t> rest(data_ + position_, data_ + size_);
    position_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace telvar::fuzz
