/*
 * Builds a frameless modal dialog with a share mode group and a protocol group, whose clicks write
 * the matching pcsc constants into iMode and iProtocol. OK, or a one-shot 1000 ms timer started in
 * the constructor, calls Confirm, which sets fileflag and accepts. Cancel rejects. Result turns
 * fileflag and the two fields into the options the caller reads after exec.
 */
#include "readers/CardConnectForm.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "card/PcscConstants.h"
#include "ui/Accessibility.h"
#include "ui/Layout.h"

namespace telvar {

namespace {

// All six radio buttons are created through this helper, with the caption as shown.
QRadioButton* Option(QWidget* frame, const char* name, const QString& caption, int left, int top,
                     int width, int height) {
  return ui::MakeCaptioned<QRadioButton>(frame, name, caption, left, top, width, height);
}

}  // namespace

CardConnectForm::CardConnectForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("CardConnectForm"));
  setWindowTitle(QStringLiteral("Please Wait"));
  setFixedSize(ui::Twips(5070), ui::Twips(390));
  setModal(true);

  auto* label = new QLabel(QStringLiteral("Please Wait"), this);
  label->setObjectName(QStringLiteral("Label1"));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setFont(ui::ProgramFont(QStringLiteral("MS Sans Serif"), 12, false));
  ui::Place(label, 0, 0, 5055, 495);

  auto* modeLabel = new QLabel(QStringLiteral("Select a mode"), this);
  modeLabel->setObjectName(QStringLiteral("LblSelectionMode"));
  ui::Place(modeLabel, 480, 1080, 1215, 255);
  auto* protocolLabel = new QLabel(QStringLiteral("Select a protocol"), this);
  protocolLabel->setObjectName(QStringLiteral("LblProtocolSelection"));
  ui::Place(protocolLabel, 2160, 1080, 2055, 255);

  auto* modes = new QFrame(this);
  modes->setObjectName(QStringLiteral("ModeOfConnection"));
  modes->setFrameShape(QFrame::Box);
  ui::Place(modes, 360, 1320, 1335, 1575);
  auto* shared = Option(modes, "ModeShared", QStringLiteral("S&hared"), 120, 240, 1095, 375);
  auto* direct = Option(modes, "ModeDirect", QStringLiteral("&Direct"), 120, 660, 1095, 375);
  auto* exclusive =
      Option(modes, "ModeExclusive", QStringLiteral("&Exlusive"), 120, 1080, 1095, 375);
  // setChecked does not emit clicked, so iMode keeps its initial value from the header until the
  // user clicks an option.
  shared->setChecked(true);
  // clicked, not toggled: only a user action writes the field, and each option writes a fixed
  // constant.
  connect(shared, &QRadioButton::clicked, this, [this] { iMode = pcsc::kShareShared; });
  connect(direct, &QRadioButton::clicked, this, [this] { iMode = pcsc::kShareDirect; });
  connect(exclusive, &QRadioButton::clicked, this, [this] { iMode = pcsc::kShareExclusive; });
  modeLabel->setBuddy(modes);

  auto* protocols = new QFrame(this);
  protocols->setObjectName(QStringLiteral("ProtocolSelction"));
  protocols->setFrameShape(QFrame::Box);
  ui::Place(protocols, 2040, 1320, 2175, 1575);
  auto* t0 =
      Option(protocols, "ProtocolT0", QStringLiteral("Protocol T = &0"), 120, 240, 1935, 375);
  auto* t1 =
      Option(protocols, "ProtocolT1", QStringLiteral("Protocol T = &1"), 120, 660, 1935, 375);
  auto* both = Option(protocols, "ProtocolT0T1", QStringLiteral("Protocol T = 0 && T = 1"), 120,
                      1080, 1935, 375);
  // As with the modes, the preset check leaves iProtocol at its initial value.
  both->setChecked(true);
  connect(t0, &QRadioButton::clicked, this, [this] { iProtocol = pcsc::kProtocolT0; });
  connect(t1, &QRadioButton::clicked, this, [this] { iProtocol = pcsc::kProtocolT1; });
  connect(both, &QRadioButton::clicked, this, [this] { iProtocol = pcsc::kProtocolT0OrT1; });
  protocolLabel->setBuddy(protocols);

  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->setObjectName(QStringLiteral("OK"));
  // Enter confirms through OK, the same path the timer takes.
  ok->setDefault(true);
  ui::Place(ok, 840, 3120, 1215, 375);
  connect(ok, &QPushButton::clicked, this, &CardConnectForm::Confirm);

  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel->setObjectName(QStringLiteral("Cancel"));
  ui::Place(cancel, 2280, 3120, 1215, 375);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);  // Esc does the same
  ui::SetUpKeyboard(this);

  // The countdown begins at construction, not when the dialog is shown, so a caller should show
  // the dialog right after creating it.
  Timer1_ = new QTimer(this);
  Timer1_->setObjectName(QStringLiteral("Timer1"));
  Timer1_->setInterval(1000);
  Timer1_->setSingleShot(true);
  connect(Timer1_, &QTimer::timeout, this, &CardConnectForm::Confirm);
  Timer1_->start();
}

// fileflag is set before accept so that Result, read after exec returns, sees the confirmation;
// both OK and the timeout arrive here.
void CardConnectForm::Confirm() {
  fileflag = true;
  accept();
}

// Cancel and Esc also close through here, so a pending timeout cannot set fileflag after a
// rejection.
void CardConnectForm::done(int result) {
  QDialog::done(result);
  Timer1_->stop();  // the timer goes with the dialog: it confirms at most once per showing
}

ConnectOptions CardConnectForm::Result() const {
  // fileflag is never cleared, so a dialog confirmed once keeps reporting its choice.
  if (!fileflag) return ConnectOptions{-1, -1};
  return ConnectOptions{iMode, iProtocol};
}

}  // namespace telvar
