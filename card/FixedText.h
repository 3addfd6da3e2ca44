#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace telvar {

// A text that always holds exactly N characters. Storing copies the text in from the left,
// fills a shorter one with spaces and cuts a longer one; reading yields all N characters.
template <std::size_t N>
class FixedText {
 public:
  FixedText() : text_(N, ' ') {}

  void Store(std::string_view text) {
    const std::size_t kept = std::min(text.size(), N);
    if (kept > 0) std::memcpy(text_.data(), text.data(), kept);
    // Only what the last writes reached needs filling again: the rest is spaces already. The
    // exchange buffers are 2 KB and most commands a few bytes long.
    if (written_ > kept) std::memset(text_.data() + kept, ' ', written_ - kept);
    written_ = kept;
  }

  // Writes `count` bytes from position 0 on (the count is cut to the text's length).
  void Overwrite(const char* bytes, std::size_t count) {
    if (count > N) count = N;
    if (count > 0) std::memcpy(text_.data(), bytes, count);
    written_ = std::max(written_, count);
  }

  FixedText& operator=(std::string_view text) {
    Store(text);
    return *this;
  }

  const std::string& str() const { return text_; }
  char At(std::size_t index) const { return text_.at(index); }

  static constexpr std::size_t size() { return N; }

 private:
  std::string text_;
  std::size_t written_ = 0;  // every character from here on is a space
};

}  // namespace telvar
