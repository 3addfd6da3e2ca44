#pragma once

#include <optional>
#include <string>

#include "card/CardState.h"
#include "card/MessageBoxPort.h"
#include "card/Pcsc.h"

namespace telvar {

// The default values the PIN dialog offers. They come from the program's settings (read only);
// these are the values when the settings name none.
struct PinDefaults {
  std::string chv1 = "8059";
  std::string chv2 = "2906";
  std::string newPin = "7373";
  std::string puk = "60418295";
};

// What the card panel's logic needs from its window.
class CardPanelView : public MessageBoxPort {
 public:
  // The index of the selected file option, or -1 when none is.
  virtual int SelectedFileOption() = 0;
  virtual int OffsetValue() = 0;
  virtual int LengthValue() = 0;
  // The first `count` characters of the data field (fewer when it is shorter) as bytes; empty
  // (nullopt) when one of them maps to no byte. Characters beyond `count` do not matter.
  virtual std::optional<std::string> Text2Bytes(std::size_t count) = 0;
  virtual void SetText2Bytes(const std::string& bytes) = 0;
  // Opens the PIN dialog with this prompt, offering `defaultValue`; the value the user confirmed
  // with OK, or nothing when the window was closed without it.
  virtual std::optional<std::string> AskPin(const std::string& prompt,
                                            const std::string& defaultValue) = 0;
};

enum class PinCommand {
  VerifyChv1,
  VerifyChv2,
  EnableChv1,
  DisableChv1,
  ChangeChv1,
  ChangeChv2,
  UnblockChv1,
  UnblockChv2
};

// The card panel without its widgets: the file and memory commands and the PIN commands.
class CardPanel {
 public:
  CardPanel(Pcsc& pcsc, Module1& card, DECLARE& exchange, CardPanelView& view, PinDefaults defaults)
      : pcsc_(pcsc),
        card_(card),
        exchange_(exchange),
        view_(view),
        defaults_(std::move(defaults)) {}

  void SelectFile();
  void ReadBinary();
  void WriteBinary();
  void ClearBuffer() { view_.SetText2Bytes(""); }
  // Card Connect made a new connection: the file selected before belongs to the card that was
  // connected then (a card on which nothing is selected answers 94 00).
  void ForgetSelectedFile() { selectedFile_.reset(); }
  void RunPinCommand(PinCommand command);

 private:
  void Show(const std::string& text) { view_.ShowMessage(text, MessageIcon::None); }
  // Runs a file command's exchange while holding the card (see CardPanel.cpp); false when it
  // was not sent, and then the user has been told why.
  template <typename Exchange>
  bool HoldingTheCard(const char* command, bool selectAgain, Exchange exchange);

  Pcsc& pcsc_;
  Module1& card_;
  DECLARE& exchange_;
  CardPanelView& view_;
  PinDefaults defaults_;
  // The file the user last selected through the panel, once the card accepted it (90 00).
  std::optional<std::string> selectedFile_;
};

}  // namespace telvar
