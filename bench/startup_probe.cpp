// The program's start-up, ended as soon as the reader window is on the screen with its readers
// listed: what the start-up benchmark times and measures.

#include <QComboBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/Program.h"

int main(int argc, char** argv) {
  return telvar::RunProgram(argc, argv, [](QWidget* readerWindow) {
    const auto* readers = readerWindow->findChild<QComboBox*>(QStringLiteral("ReaderListCombo"));
    std::fflush(stdout);
    std::_Exit(readers != nullptr && readers->count() > 0 ? 0 : 3);
  });
}
