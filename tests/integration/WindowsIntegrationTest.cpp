// The real windows against a private pcscd with the virtual readers.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>

#include "card/SystemPcsc.h"
#include "readers/PCSCFrm.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/PrivatePcscd.h"

namespace telvar {
namespace {

using testing::PrivatePcscd;

// The window is built in an inner scope so that its destruction has already happened when the
// context handle is checked after the block.
TEST(WindowsIntegration, TheReaderWindowListsAndConnectsOnBothVirtualReaders) {
  PrivatePcscd daemon;
  ASSERT_TRUE(daemon.Running());
  testing::MessageRecorder boxes;
  SystemPcsc pcsc;
  Module1 card;
  {
    PCSCFrm window(pcsc, card);
    window.Load();
    auto* combo = window.findChild<QComboBox*>("ReaderListCombo");
    // The private daemon offers exactly two readers, and loading selects the first, so the card
    // object already names reader 0 before any click.
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(card.ReaderName, PrivatePcscd::ReaderName(0));

    const std::string expected[] = {
        "A card is inserted and a protocol has been selected.\r\n"
        "ATR: 3B 06 54 45 4C 56 41 52 Active Protocol  : T=0 ",
        "A card is inserted and a protocol has been selected.\r\n"
        "ATR: 3B 86 01 54 45 4C 56 41 52 9F Active Protocol  : T=1 "};
    // Each pass selects one reader and connects through the button; the message must show that
    // reader's own ATR and protocol, and the card object must follow the selection.
    for (int reader : {0, 1}) {
      combo->setCurrentIndex(reader);
      window.findChild<QPushButton*>("CardConnect")->click();
      EXPECT_EQ(window.messageText(), expected[reader]);
      EXPECT_EQ(card.ReaderName, PrivatePcscd::ReaderName(reader));
    }
    // A successful disconnect leaves a zero result code and clears the message text.
    window.findChild<QPushButton*>("CardDisconnect")->click();
    EXPECT_EQ(card.LastResult, 0u);
    EXPECT_EQ(window.messageText(), "");
  }
  EXPECT_EQ(card.hContext, 0u) << "the teardown released the context";
  // No message box may have been raised at any step.
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace telvar
