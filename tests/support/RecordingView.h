#pragma once

#include <string>
#include <vector>

#include "card/Connect.h"

namespace telvar::testing {

struct ShownMessage {
  std::string text;
  MessageIcon icon;
  bool operator==(const ShownMessage& other) const {
    return text == other.text && icon == other.icon;
  }
};

// Records every message box and stands in for the reader box, the connect options dialog and
// the message area.
class RecordingConnectView : public ConnectView {
 public:
  std::string readerBoxText;
  ConnectOptions dialogAnswer{2, 3};
  int dialogOpenings = 0;
  std::string messageText;
  int messageTextWrites = 0;
  std::vector<ShownMessage> messages;

  void ShowMessage(const std::string& text, MessageIcon icon) override {
    messages.push_back({text, icon});
  }
  std::string ReaderBoxText() override { return readerBoxText; }
  ConnectOptions RunConnectOptionsDialog() override {
    ++dialogOpenings;
    return dialogAnswer;
  }
  void SetMessageText(const std::string& text) override {
    messageText = text;
    ++messageTextWrites;
  }
};

}  // namespace telvar::testing
