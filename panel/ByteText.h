#pragma once

#include <QString>
#include <optional>
#include <string>

namespace telvar {

// The data field shows bytes without loss: each byte as its Latin-1 character, except the
// control bytes 0x00-0x1F and 0x7F, which show as their Unicode control pictures
// (U+2400-U+241F, U+2421), so that a file read and written back never changes.
QString BytesToScreen(const std::string& bytes);

// Text from outside (pasted, dropped) as the data field shows it: each control character that
// is a byte (below U+0020, and U+007F) becomes its control picture, so that a tab or a NUL is
// seen as the byte it will be sent as; line breaks (CR, LF) stay, as the box's own lines.
QString ControlsAsPictures(QString text);

// And back: Latin-1 characters and control pictures become bytes; any other character has no
// byte, and then there is no result.
std::optional<std::string> ScreenToBytes(const QString& text);

}  // namespace telvar
