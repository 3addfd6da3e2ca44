/*
 * A fake ReaderSelectionView for tests in which each override writes to or reads from a public
 * field. A test sets up what the view answers, runs the code under test, and then inspects what it
 * showed or asked for. Counters record how often the dialog opened and the message text was
 * written.
 */
#pragma once

#include <string>
#include <vector>

#include "card/Connect.h"
#include "readers/ReaderSelection.h"

namespace telvar::testing {

struct ShownMessage {
  std::string text;
  MessageIcon icon;
  // Equality lets a test compare whole vectors of messages with EXPECT_EQ.
  bool operator==(const ShownMessage& other) const {
    return text == other.text && icon == other.icon;
  }
};

// Records every message box and stands in for the reader window: its reader box, the connect
// options dialog and the message area.
class RecordingReaderView : public ReaderSelectionView {
 public:
  std::vector<std::string> readers;
  int selected = -1;
  bool cardConnectEnabled = false;

  std::string readerBoxText;
  // Returned unchanged by every RunConnectOptionsDialog call.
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
  std::string MessageText() override { return messageText; }
  void AppendMessageText(const std::string& text) override {
    messageText += text;
    ++messageTextWrites;
  }
  // Also resets the selection to -1 and the box text, as an emptied box has neither.
  void ClearReaderBox() override {
    readers.clear();
    readerBoxText.clear();
    selected = -1;
  }
  void AddReader(const std::string& name) override { readers.push_back(name); }
  int ReaderCount() override { return static_cast<int>(readers.size()); }
  void SelectReader(int index) override {
    selected = index;
    // at() throws std::out_of_range for an index outside the added readers.
    readerBoxText = readers.at(static_cast<std::size_t>(index));
  }
  void SetCardConnectEnabled(bool enabled) override { cardConnectEnabled = enabled; }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const ShownMessage& m : messages) texts.push_back(m.text);
    return texts;
  }
};

}  // namespace telvar::testing
