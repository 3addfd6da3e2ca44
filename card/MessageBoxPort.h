#pragma once

#include <string>

namespace telvar {

enum class MessageIcon { None, Information, Critical };

// A modal message box with the program's title and only an OK button. Texts are UTF-8.
class MessageBoxPort {
 public:
  virtual ~MessageBoxPort() = default;
  virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
};

}  // namespace telvar
