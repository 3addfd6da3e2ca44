#pragma once

#include "card/OffThreadPcsc.h"

namespace telvar::ui {

// The windows' side of a PC/SC call running off their thread: they repaint meanwhile (input
// waits), and after half a second a small modal "Waiting for the card..." with Cancel keeps
// other input out until the call ends or the user gives up.
class CardWait : public CallWaiter {
 public:
  bool Wait(const WaitFor& waitFor) override;
  void CommandAbandoned() override;
};

}  // namespace telvar::ui
