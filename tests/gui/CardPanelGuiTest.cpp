/*
 * Drives the main TELVAR panel over a fake PC/SC and checks what the user sees and what reaches
 * the card. The tests cover the hex labels of the offset and length sliders, Enter on buttons, the
 * data field's 255-character limit for typing, pasting and dropping, control bytes shown as
 * Unicode control pictures and turned back into bytes on write, caption and status bar placement
 * measured in pixels, and the PIN dialog. Each test finds the controls by object name, clicks
 * them, and reads the APDU sent from the fake's last Transmit call.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <algorithm>

#include "card/Conversions.h"
#include "panel/ByteText.h"
#include "panel/TELVAR.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/GuiHelpers.h"

namespace telvar {
namespace {

using testing::FakePcsc;
using testing::FakeReply;
using testing::MessageRecorder;

class CardPanelGui : public ::testing::Test {
 protected:
  // `window` is declared after pcsc, card and exchange, so those members already exist when the
  // window is built from them here.
  CardPanelGui() : window(pcsc, card, exchange) {
    window.SetEndProgram([] {});
    text2 = window.findChild<QPlainTextEdit*>("Text2");
    card.hCard = 0x42;
  }

  QPushButton* Button(const char* name) { return window.findChild<QPushButton*>(name); }

  FakePcsc pcsc;
  Module1 card;
  DECLARE exchange;
  MessageRecorder boxes;
  TELVAR window;
  QPlainTextEdit* text2 = nullptr;
};

TEST_F(CardPanelGui, SlidersShowTheirValuesInHex) {
  auto* offset = window.findChild<QScrollBar*>("HScroll1");
  auto* length = window.findChild<QScrollBar*>("HScroll2");
  // Label3 shows HScroll1, the offset, as four hex digits and starts at 0001. Label4 shows
  // HScroll2, the length.
  EXPECT_EQ(window.findChild<QLabel*>("Label3")->text(), "0001");
  offset->setValue(offset->maximum());
  length->setValue(length->maximum());
  // The slider maxima are 0x07D0 = 2000 for the offset and 0x00FA = 250 for the length.
  EXPECT_EQ(window.findChild<QLabel*>("Label3")->text(), "07D0");
  EXPECT_EQ(window.findChild<QLabel*>("Label4")->text(), "00FA");
  offset->setValue(256);
  length->setValue(16);
  EXPECT_EQ(window.findChild<QLabel*>("Label3")->text(), "0100");
  EXPECT_EQ(window.findChild<QLabel*>("Label4")->text(), "0010");
  Button("Cmd_ReadBin")->click();
  const std::vector<std::uint8_t> sent = pcsc.Last("Transmit").bytes;
  // READ BINARY: INS B0, P1 P2 the offset 0100 high byte first, then Le 10, the length of 16.
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0xEE, 0xB0, 0x01, 0x00, 0x10}));
}

TEST_F(CardPanelGui, EnterClicksTheFocusedButton) {
  window.show();
  // Each click from Enter sends one APDU, so two clicks leave two Transmit calls, the last one a
  // read.
  EXPECT_EQ(testing::ClicksFromEnter(Button("Cmd_ReadBin")), 2);
  EXPECT_EQ(pcsc.Count("Transmit"), 2);
  EXPECT_EQ(pcsc.Last("Transmit").bytes[1], 0xB0);
  EXPECT_EQ(testing::ClicksFromEnter(Button("Cmd_SelectFile")), 2);
  EXPECT_EQ(pcsc.Last("Transmit").bytes[1], 0xA4);
  text2->setPlainText("data");
  // Command1 clears the data field and sends no APDU.
  EXPECT_EQ(testing::ClicksFromEnter(Button("Command1")), 2);
  EXPECT_EQ(text2->toPlainText().trimmed(), "");
}

TEST_F(CardPanelGui, TheDataFieldTakesAt255CharactersTypedOrPasted) {
  text2->setFocus();
  // Typing stops at 255 characters out of the 300 keys pressed.
  QTest::keyClicks(text2, QString(300, QLatin1Char('a')));
  EXPECT_EQ(text2->toPlainText().size(), 255);
  text2->clear();
  text2->insertPlainText(QStringLiteral("start"));
  QApplication::clipboard()->setText(QString(400, QLatin1Char('p')));
  text2->paste();
  // Pasting after "start" fills only the 250 places left, so the field keeps its first five
  // characters.
  EXPECT_EQ(text2->toPlainText().size(), 255);
  EXPECT_TRUE(text2->toPlainText().startsWith("startppp"));
}

// A megabyte pasted or dropped goes in cut to the room left: the field never takes in more than
// it can hold (inserting it whole and cutting it back froze the program for half a minute).
TEST_F(CardPanelGui, AMegabytePastedOrDroppedIsCutBeforeItGoesIn) {
  int largestInsert = 0;  // the most characters that one change added to the field
  QObject::connect(text2->document(), &QTextDocument::contentsChange,
                   [&](int, int removed, int added) {
                     // Counts the net growth of each change, so a replacement that removes as much
                     // as it adds counts as zero.
                     largestInsert = std::max(largestInsert, added - removed);
                   });
  const QString megabyte(1 << 20, QLatin1Char('m'));
  QApplication::clipboard()->setText(megabyte);

  text2->clear();
  text2->insertPlainText(QStringLiteral("start"));
  largestInsert = 0;
  text2->paste();
  EXPECT_EQ(text2->toPlainText().size(), 255);
  // 5 characters already there plus the 250 places left make 255.
  EXPECT_EQ(text2->toPlainText(), QStringLiteral("start") + QString(250, QLatin1Char('m')));
  EXPECT_LE(largestInsert, 250);

  // Over a selection the room is what the selection frees.
  text2->setPlainText(QString(255, QLatin1Char('a')));
  // Selects characters 10 to 20. The paste may add only 10 characters, which replace them, so the
  // net growth is 0.
  QTextCursor cursor = text2->textCursor();
  cursor.setPosition(10);
  cursor.setPosition(20, QTextCursor::KeepAnchor);
  text2->setTextCursor(cursor);
  largestInsert = 0;
  text2->paste();
  EXPECT_EQ(text2->toPlainText(), QString(10, QLatin1Char('a')) + QString(10, QLatin1Char('m')) +
                                      QString(235, QLatin1Char('a')));
  EXPECT_LE(largestInsert, 0);

  // Full: nothing goes in.
  text2->moveCursor(QTextCursor::End);
  largestInsert = 0;
  text2->paste();
  EXPECT_EQ(text2->toPlainText().size(), 255);
  EXPECT_EQ(largestInsert, 0);

  // Dropped.
  text2->setPlainText(QStringLiteral("drop"));
  largestInsert = 0;
  QMimeData dropped;
  dropped.setText(megabyte);
  const QPointF where = text2->cursorRect(text2->textCursor()).center();
  // The drag enter event comes first, so the viewport accepts the drop that follows.
  QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(text2->viewport(), &enter);
  QDropEvent drop(where, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(text2->viewport(), &drop);
  EXPECT_EQ(text2->toPlainText().size(), 255);
  // "drop" holds 4 characters, which leaves 251 places, and all of them are filled.
  EXPECT_TRUE(text2->toPlainText().contains(QString(251, QLatin1Char('m'))));
  EXPECT_LE(largestInsert, 251);
}

TEST_F(CardPanelGui, ReadShowsControlBytesAsPicturesAndWritesThemBack) {
  FakeReply answer;
  answer.bytes = {0x00, 0x41, 0x0A, 0x7F, 0xE9, 0x90, 0x00};
  pcsc.Queue("Transmit", answer);
  // The read length is 5, so the five data bytes before 90 00 are shown.
  window.findChild<QScrollBar*>("HScroll2")->setValue(5);
  Button("Cmd_ReadBin")->click();
  // Byte 00 shows as U+2400, 0A as U+240A, 7F as U+2421, and E9 as the Latin-1 é. Spaces then pad
  // the field to 255 characters.
  EXPECT_TRUE(text2->toPlainText().startsWith(QString::fromUtf8("\u2400A\u240A\u2421\u00E9    ")));
  EXPECT_EQ(text2->toPlainText().size(), 255);
  FakeReply ok;
  ok.bytes = {0x90, 0x00};
  pcsc.Queue("Transmit", ok);
  Button("Cmd_WriteBin")->click();
  // The write turns each picture back into its byte, so the card gets back exactly what it sent.
  EXPECT_EQ(pcsc.Last("Transmit").bytes, (std::vector<std::uint8_t>{0xEE, 0xD6, 0x00, 0x01, 0x05,
                                                                    0x00, 0x41, 0x0A, 0x7F, 0xE9}));
  EXPECT_EQ(boxes.Texts(), QStringList({"Response 90 0", "Response 90 0"}));

  // The euro sign lies outside Latin-1, so the write is refused before any APDU.
  text2->setPlainText(QString::fromUtf8("\xE2\x82\xAC"));
  Button("Cmd_WriteBin")->click();
  EXPECT_EQ(pcsc.Count("Transmit"), 2) << "nothing sent";
  EXPECT_TRUE(boxes.boxes.back().text.contains("Nothing was sent"));

  // Only the bytes within the length count: the euro sign beyond it is not sent.
  text2->setPlainText(
      QString::fromUtf8("A\xE2\x82\xAC"
                        "B"));
  // With a length of 1, only 'A' is converted and sent, and the euro sign after it is ignored.
  window.findChild<QScrollBar*>("HScroll2")->setValue(1);
  pcsc.Queue("Transmit", ok);
  Button("Cmd_WriteBin")->click();
  EXPECT_EQ(pcsc.Last("Transmit").bytes,
            (std::vector<std::uint8_t>{0xEE, 0xD6, 0x00, 0x01, 0x01, 0x41}));
  // A length of 2 includes the euro sign, so the write is refused and the count stays at 3.
  window.findChild<QScrollBar*>("HScroll2")->setValue(2);
  Button("Cmd_WriteBin")->click();
  EXPECT_EQ(pcsc.Count("Transmit"), 3) << "the euro sign is within the length: nothing sent";
  EXPECT_TRUE(boxes.boxes.back().text.contains("Nothing was sent"));

  Button("Command1")->click();
  EXPECT_EQ(text2->toPlainText(), "");
}

// Each panel's caption is drawn right under its box's top line, as the box's position gives it,
// and clear of the buttons that lie over the box below it ("PIN Admin" has the least room).
TEST_F(CardPanelGui, PanelCaptionsSitRightUnderTheirTopLines) {
  window.show();
  auto* frame = window.findChild<QWidget*>("Frame2");
  // The frame is grabbed once, and each caption is looked for in its pixels.
  const QImage image = frame->grab().toImage();
  const struct {
    const char* panel;
    const char* below;  // the first control drawn over the panel under its caption
  } panels[] = {
      {"Label7", "Cmd_SelectFile"}, {"Label5", "Cmd_ReadBin"}, {"Label6", "Cmd_VerifyPin"}};
  for (const auto& p : panels) {
    SCOPED_TRACE(p.panel);
    auto* panel = window.findChild<QLabel*>(p.panel);
    const QRect box = panel->geometry();
    const int controlTop = window.findChild<QWidget*>(p.below)->geometry().top();
    int firstInk = -1, lastInk = -1;
    // Scans rows from inside the caption's frame down to the top of the control below it. A pixel
    // darker than gray 128 counts as ink, and the first and last rows with ink are kept.
    for (int y = box.top() + panel->frameWidth(); y < controlTop; ++y) {
      for (int x = box.left() + panel->frameWidth(); x < box.right() - panel->frameWidth(); ++x) {
        if (qGray(image.pixel(x, y)) < 128) {
          if (firstInk < 0) firstInk = y;
          lastInk = y;
          break;
        }
      }
    }
    ASSERT_GE(firstInk, 0) << "no caption above " << p.below;
    const QFontMetrics metrics(panel->font());
    // Above the capitals only what the font itself leaves (a pixel more for an ascender).
    EXPECT_LE(firstInk - (box.top() + panel->frameWidth()),
              metrics.ascent() - metrics.capHeight() + 1);
    // The last ink row must stay at least one pixel clear of the control's top.
    EXPECT_LT(lastInk, controlTop - 1) << "touches " << p.below;
  }
}

// The status bar's texts line up with the frame above them, not with the window's edges.
TEST_F(CardPanelGui, TheStatusBarKeepsItsTextsOffTheWindowsEdges) {
  window.show();
  auto* frame = window.findChild<QWidget*>("Frame2");
  auto* state = window.findChild<QLabel*>("StatusState");
  auto* notice = window.findChild<QLabel*>("StatusNotice");
  state->setText(QStringLiteral("TELVAR Virtual Reader T1 01 00: No card"));
  notice->setText(QStringLiteral("Card removed"));
  // Waits until the layout has widened the notice to its size hint before measuring.
  QTRY_VERIFY(notice->width() >= notice->sizeHint().width());
  const auto left = [&](QWidget* widget) { return widget->mapTo(&window, QPoint(0, 0)).x(); };
  const auto rightGap = [&](QWidget* widget) {
    return window.width() - widget->mapTo(&window, QPoint(widget->width(), 0)).x();
  };
  // The notice's right edge lines up with the frame's right edge, measured as the distance from
  // the window's right side.
  EXPECT_EQ(rightGap(notice), rightGap(frame));
  EXPECT_GE(left(state), left(frame));
  // The state text starts at the frame's left edge or up to 2 pixels to its right.
  EXPECT_LE(left(state), left(frame) + 2);
}

TEST_F(CardPanelGui, CtrlTabTypesATabAndAPastedTabShowsAsItsPicture) {
  window.show();
  window.activateWindow();
  // Waits for the window to be active, so key events reach the focused field.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  text2->setFocus();
  QTest::keyClicks(text2, QStringLiteral("A"));
  QTest::keyClick(text2, Qt::Key_Tab, Qt::ControlModifier);
  QTest::keyClicks(text2, QStringLiteral("B"));
  // Ctrl+Tab inserts a tab, shown as U+2409.
  EXPECT_EQ(text2->toPlainText(), QString::fromUtf8("A\u2409B"));
  EXPECT_EQ(QApplication::focusWidget(), text2) << "Ctrl+Tab stays in the field";

  // Pasted: the tab and another control character show as pictures, the line break stays.
  QApplication::clipboard()->setText(QStringLiteral("C\tD\x01\nE"));
  text2->moveCursor(QTextCursor::End);
  text2->paste();
  // The pasted tab becomes U+2409 and the 01 byte becomes U+2401, while the line break stays a
  // real line break.
  EXPECT_EQ(text2->toPlainText(), QString::fromUtf8("A\u2409BC\u2409D\u2401\nE"));

  FakeReply ok;
  ok.bytes = {0x90, 0x00};
  pcsc.Queue("Transmit", ok);
  // A length of 9 covers A, tab, B, C, tab, D, 01, line break and E.
  window.findChild<QScrollBar*>("HScroll2")->setValue(9);
  Button("Cmd_WriteBin")->click();
  EXPECT_EQ(pcsc.Last("Transmit").bytes,
            (std::vector<std::uint8_t>{0xEE, 0xD6, 0x00, 0x01, 0x09, 0x41, 0x09, 0x42, 0x43, 0x09,
                                       0x44, 0x01, 0x0A, 0x45}));

  // Plain Tab still leaves the field and types nothing; a full field takes no more tabs.
  text2->setFocus();
  QTest::keyClick(text2, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), text2);
  // Plain Tab moves the focus away and leaves the nine characters unchanged.
  EXPECT_EQ(text2->toPlainText().size(), 9);
  text2->setPlainText(QString(255, QLatin1Char('a')));
  text2->moveCursor(QTextCursor::End);
  // In a full field, Ctrl+Tab inserts nothing.
  QTest::keyClick(text2, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(text2->toPlainText(), QString(255, QLatin1Char('a')));
}

// Every control byte shows as its own picture: the data field's font, or a font Qt falls back
// to, has the glyphs, instead of one blank box for all 33.
TEST_F(CardPanelGui, ControlBytesShowAsDistinctPictures) {
  std::string controls;
  // 32 bytes from 00 to 1F, plus 7F, make 33 control bytes.
  for (int b = 0; b < 0x20; ++b) controls += static_cast<char>(b);
  controls += '\x7F';
  const QString pictures = BytesToScreen(controls);
  const QFontMetrics metrics(text2->font());
  const auto rendered = [&](QChar picture) {
    // Draws one picture centred, black on white, in a square twice the line height.
    QImage image(metrics.height() * 2, metrics.height() * 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(text2->font());
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(picture));
    return image;
  };
  std::vector<QImage> images;
  for (QChar picture : pictures) {
    SCOPED_TRACE(picture.unicode());
    EXPECT_TRUE(metrics.inFont(picture));
    images.push_back(rendered(picture));
    // Each new image is compared with all the earlier ones. Two equal images would mean the same
    // blank glyph was drawn for different bytes.
    for (std::size_t i = 0; i + 1 < images.size(); ++i) {
      EXPECT_NE(images[i], images.back()) << "same as " << pictures[static_cast<int>(i)].unicode();
    }
  }

  // And in the field itself: two different control bytes read from the card look different.
  window.show();
  // Reads one byte with length 1 and grabs what the field shows.
  const auto shown = [&](std::uint8_t byte) {
    FakeReply answer;
    answer.bytes = {byte, 0x90, 0x00};
    pcsc.Queue("Transmit", answer);
    Button("Cmd_ReadBin")->click();
    return text2->viewport()->grab().toImage();
  };
  window.findChild<QScrollBar*>("HScroll2")->setValue(1);
  const QImage nul = shown(0x00);
  const QImage bel = shown(0x07);
  // Byte 07 is shown as U+2407.
  EXPECT_TRUE(text2->toPlainText().startsWith(QChar(0x2407)));
  EXPECT_NE(nul, bel);
}

TEST_F(CardPanelGui, VerifyOpensThePinDialogAndSendsTheConfirmedPin) {
  FakeReply ok;
  ok.bytes = {0x90, 0x00};
  pcsc.Queue("Transmit", ok);
  QString title;
  // Handles the modal dialog when it opens: records its title and confirms it with its Command1
  // button.
  testing::WhenModal([&](QWidget* dialog) {
    title = dialog->windowTitle();
    dialog->findChild<QPushButton*>("Command1")->click();
  });
  Button("Cmd_VerifyPin")->click();
  EXPECT_EQ(title, "PIN CONTROL");
  // VERIFY: INS 20, P2 01, Lc 08, then the four PIN characters padded with FF to eight bytes.
  EXPECT_EQ(pcsc.Last("Transmit").bytes,
            (std::vector<std::uint8_t>{0xEE, 0x20, 0x00, 0x01, 0x08, '8', '0', '5', '9', 0xFF, 0xFF,
                                       0xFF, 0xFF}));
  EXPECT_EQ(boxes.Texts(), QStringList({"Response OK - 90 0"}));
  // The PIN does not appear in the exchange's SendBuffer text.
  EXPECT_EQ(exchange.SendBuffer.str().find("8059"), std::string::npos);
}

}  // namespace
}  // namespace telvar
