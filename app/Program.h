#pragma once

#include <functional>

class QWidget;

namespace telvar {

// The whole program: creates the application, the card state and the main window, whose load
// drives start-up. `onReaderWindowShown`, when given, is called once the reader window is on
// the screen (the start-up benchmark's probe uses it; the program itself passes nothing).
int RunProgram(int argc, char** argv, std::function<void(QWidget*)> onReaderWindowShown = nullptr);

}  // namespace telvar
