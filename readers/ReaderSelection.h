#pragma once

#include <string>

#include "card/CardState.h"
#include "card/Connect.h"
#include "card/Pcsc.h"

namespace telvar {

// What the reader window's logic needs from its window, beyond the connect flow's needs.
class ReaderSelectionView : public ConnectView {
 public:
  // Empties the reader box: its list and its text field.
  virtual void ClearReaderBox() = 0;
  virtual void AddReader(const std::string& name) = 0;
  virtual int ReaderCount() = 0;
  virtual void SelectReader(int index) = 0;
  virtual void SetCardConnectEnabled(bool enabled) = 0;
  virtual std::string MessageText() = 0;
  // Adds text at the end of the message area; by default by rewriting the whole of it. A view
  // that can append in place saves the attribute report a copy of the area per line.
  virtual void AppendMessageText(const std::string& text) { SetMessageText(MessageText() + text); }
};

// Fills the reader box from a reader list: names each ended by NUL, the list ended by an empty
// name (or by the end of the text).
void LoadListToControl(ReaderSelectionView& ctrl, const std::string& readerList);

// The reader window `PCSCFrm` without its widgets.
class ReaderSelection {
 public:
  ReaderSelection(Pcsc& pcsc, Module1& card, ReaderSelectionView& view)
      : pcsc_(pcsc), card_(card), view_(view) {}

  void Load();
  // The reader that Load selects when it is listed, instead of the first (the reader in use
  // when the window opens again over the card panel); empty: the first, as at start-up.
  void PreferReader(std::string name) { preferred_ = std::move(name); }
  // The reader list changed while the window is open. When it was empty and now names readers,
  // the reader box's reader (the first listed, unless one was typed) is recorded as the load
  // records it, so that Close does not find no reader.
  void ReadersListed(bool wasEmpty);
  void CardConnect() { ConnectCard(pcsc_, card_, view_); }
  void CardDisconnect() { DisconnectCard(pcsc_, card_, view_); }
  void ClearContent() { view_.SetMessageText(""); }
  void GetVersion();
  void GetAttributes();
  // Runs when the window object is destroyed: resets the card and releases the context.
  void Teardown();

 private:
  Pcsc& pcsc_;
  Module1& card_;
  ReaderSelectionView& view_;
  std::string preferred_;
};

}  // namespace telvar
