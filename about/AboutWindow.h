#pragma once

#include <QDialog>
#include <memory>

#include "about/SystemInfo.h"

namespace telvar {

// Starts programs with QProcess, detached and without a shell.
class QtProgramLauncher : public ProgramLauncherPort {
 public:
  bool IsOrdinaryFile(const std::string& path) override;
  bool StartProgram(const std::string& program) override;
};

// The About window: title, version, the maker's notice and contact block, a status line, and
// the System Info button.
class About : public QDialog {
  Q_OBJECT

 public:
  About(RegistryPort& registry, ProgramLauncherPort& launcher, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  RegistryPort& registry_;
  ProgramLauncherPort& launcher_;
};

}  // namespace telvar
