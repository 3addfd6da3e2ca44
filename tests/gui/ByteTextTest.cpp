/*
 * Checks how raw bytes map to screen characters and back. Control bytes show as pictures from the
 * Unicode control-picture block, and other bytes up to 0xFF as the same code point. A character
 * that stands for no byte is refused. It also checks the PIN dialog's hex box conversion, which
 * stops at the first character that is not a hex digit.
 */
#include <gtest/gtest.h>

#include "panel/ByteText.h"
#include "pin/PinConversion.h"

namespace telvar {
namespace {

TEST(ByteText, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  const QString screen = BytesToScreen(bytes);
  EXPECT_EQ(screen.size(), 256);
  EXPECT_EQ(screen[0], QChar(0x2400));
  EXPECT_EQ(screen[0x0A], QChar(0x240A));
  // DEL's picture sits at U+2421, outside the run U+2400 to U+241F used for bytes below 0x20.
  EXPECT_EQ(screen[0x7F], QChar(0x2421));
  EXPECT_EQ(screen[0x41], QChar('A'));
  EXPECT_EQ(screen[0xE9], QChar(0xE9));
  const auto back = ScreenToBytes(screen);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bytes);
}

TEST(ByteText, TypedControlCharactersAreTheirBytesAndOthersHaveNone) {
  EXPECT_EQ(*ScreenToBytes(QStringLiteral("a\nb")), "a\nb");
  EXPECT_FALSE(ScreenToBytes(QString::fromUtf8("\xE2\x82\xAC")).has_value());  // euro sign
  EXPECT_FALSE(ScreenToBytes(QString(QChar(0x2422))).has_value());
  EXPECT_EQ(*ScreenToBytes(QString()), "");
}

TEST(ByteText, PastedControlCharactersShowAsTheirPicturesAndLineBreaksStay) {
  QString pasted;
  for (char16_t c = 0; c < 0x100; ++c) pasted += QChar(c);
  pasted += QChar(0x20AC);
  const QString shown = ControlsAsPictures(pasted);
  ASSERT_EQ(shown.size(), pasted.size());
  for (int c = 0; c < shown.size(); ++c) {
    SCOPED_TRACE(c);
    // In pasted text only LF and CR stay as they are. Tab and every other control become their
    // pictures.
    if (c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F)) {
      EXPECT_EQ(shown[c], pasted[c]);
    } else {
      EXPECT_EQ(shown[c], BytesToScreen(std::string(1, static_cast<char>(c)))[0]);
    }
  }
  EXPECT_EQ(ControlsAsPictures(QStringLiteral("a\tb")), QString::fromUtf8("a\u2409b"));
}

TEST(PinConversion, ConvertsHexDigitsOnly) {
  struct Case {
    std::string hex;
    std::string converted;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"", "", true},          {"4142", "AB", true},
      {"6a", "j", true},       {"313", "1\x30", true},
      {"3", "\x30", true},     {"ZZ", "", false},  // not turned into another byte
      {"4142G0", "AB", false}, {" 1", "", false},
      {"41 2", "A", false},    {"3830353946464646", "8059FFFF", true},
  };
  for (const Case& c : cases) {
    const HexBoxConversion result = ConvertHexBox(c.hex);
    EXPECT_EQ(result.converted, c.converted) << c.hex;
    EXPECT_EQ(result.complete, c.complete) << c.hex;
  }
}

}  // namespace
}  // namespace telvar
