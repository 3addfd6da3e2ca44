#pragma once

#include <QDialog>
#include <cstdint>

#include "card/Connect.h"

class QTimer;

namespace telvar {

// The connect options dialog: shows itself as a small "Please Wait" strip, with its share
// mode and protocol options below the visible height, and confirms itself after 1000 ms.
class CardConnectForm : public QDialog {
  Q_OBJECT

 public:
  explicit CardConnectForm(QWidget* parent = nullptr);

  // What the dialog hands back once closed: the choice when confirmed, -1 and -1 otherwise.
  ConnectOptions Result() const;

  std::int16_t iProtocol = 3;
  std::int16_t iMode = 2;
  bool fileflag = false;

 protected:
  void done(int result) override;

 private:
  void Confirm();
  QTimer* Timer1_;
};

}  // namespace telvar
