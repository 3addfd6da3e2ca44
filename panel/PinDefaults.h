#pragma once

#include "card/MessageBoxPort.h"
#include "panel/CardPanel.h"

namespace telvar {

// The default PIN and PUK values the dialog offers, from the program's settings (read only):
// [PinDefaults] Chv1, Chv2, NewPin, Puk, each read as plain text. A value the PIN dialog could
// not hold unchanged (empty, more than 8 characters, a character outside Latin-1, or no plain
// text at all: a list, an @Variant) is not used: the factory value stands, and one message
// names every such setting.
PinDefaults LoadPinDefaults(MessageBoxPort& boxes);

}  // namespace telvar
