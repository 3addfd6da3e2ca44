#pragma once

#include <memory>

#include "session/OffThreadPcsc.h"

class QDialog;
class QWidget;

namespace telvar::ui {

// The small modal "Waiting for the card..." with Cancel (which rejects it).
std::unique_ptr<QDialog> MakeCardWaitDialog(QWidget* parent);

// The windows' side of a PC/SC call running off their thread: they repaint meanwhile (input
// waits), and after half a second a small modal "Waiting for the card..." with Cancel keeps
// other input out until the call ends or the user gives up.
class CardWait : public CallWaiter {
 public:
  bool Wait(const WaitFor& waitFor) override;
  void CommandAbandoned() override;
};

}  // namespace telvar::ui
