#pragma once

#include <algorithm>
#include <cstddef>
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
    text_.replace(0, kept, text.substr(0, kept));
    std::fill(text_.begin() + static_cast<std::ptrdiff_t>(kept), text_.end(), ' ');
  }

  FixedText& operator=(std::string_view text) {
    Store(text);
    return *this;
  }

  const std::string& str() const { return text_; }
  char At(std::size_t index) const { return text_.at(index); }
  void SetAt(std::size_t index, char c) { text_.at(index) = c; }

  static constexpr std::size_t size() { return N; }

 private:
  std::string text_;
};

}  // namespace telvar
