/*
 * Maps between bytes and the data field's text, one character per byte both ways. BytesToScreen
 * and ScreenToBytes undo each other for all 256 byte values: Latin-1 characters for the printable
 * bytes, the U+2400 block for 0x00-0x1F and U+2421 for 0x7F. ControlsAsPictures brings text from
 * outside into the same form, keeping CR and LF.
 */
#include "panel/ByteText.h"

namespace telvar {

namespace {

constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;

}  // namespace

QString BytesToScreen(const std::string& bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      // A tab, 0x09, becomes U+2409.
      text += QChar(static_cast<char16_t>(kControlPictures + b));
    } else if (b == 0x7F) {
      text += QChar(kDeletePicture);
    } else {
      text += QChar(static_cast<char16_t>(b));
    }
  }
  return text;
}

QString ControlsAsPictures(QString text) {
  for (QChar& c : text) {
    const char16_t code = c.unicode();
    // CR and LF stay as themselves: they are the lines of the box.
    if (code == u'\n' || code == u'\r') continue;
    if (code < 0x20) {
      c = QChar(static_cast<char16_t>(kControlPictures + code));
    } else if (code == 0x7F) {
      c = QChar(kDeletePicture);
    }
  }
  return text;
}

std::optional<std::string> ScreenToBytes(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (QChar c : text) {
    const char16_t code = c.unicode();
    // Any character up to U+00FF is its own byte, raw control characters such as the box's own
    // line feeds included.
    if (code <= 0xFF) {
      bytes += static_cast<char>(code);
    } else if (code >= kControlPictures && code < kControlPictures + 0x20) {
      bytes += static_cast<char>(code - kControlPictures);
    } else if (code == kDeletePicture) {
      bytes += static_cast<char>(0x7F);
    } else {
      // One character outside Latin-1 and the control pictures, a euro sign for one, refuses the
      // whole text.
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace telvar
