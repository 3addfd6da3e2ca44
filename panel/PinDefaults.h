#pragma once

#include "panel/CardPanel.h"

namespace telvar {

// The default PIN and PUK values the dialog offers, from the program's settings (read only).
PinDefaults LoadPinDefaults();

}  // namespace telvar
