/*
 * Builds the About dialog and the Qt launcher it uses to start the system information tool. The
 * dialog keeps references to a RegistryPort and a ProgramLauncherPort, so both must outlive it. A
 * System Info click passes them, with message boxes owned by the dialog, to StartSysInfo.
 * StartSysInfo reads the tool's path through the registry port, then asks QtProgramLauncher to
 * check the file and start it. The dialog's own event handlers centre it on each show, keep Escape
 * from closing it and draw the separator line.
 */
#include "about/AboutWindow.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>

#include "card/Version.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/Layout.h"
#include "ui/MessageBox.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace telvar {

namespace {

const QColor kBlue(0, 0, 255);

// Makes a label with blue text, placed by ui::Place with the same left, top, width and height
// numbers the constructor gives for each control.
QLabel* BlueLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width, int height) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, kBlue);
  label->setPalette(palette);
  ui::Place(label, left, top, width, height);
  return label;
}

// Both buttons share the 1455 by 375 size and the bold 8.25 point font, so they differ only in
// name, caption and position.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption, int left, int top) {
  auto* button = ui::MakeCaptioned<QPushButton>(parent, name, caption, left, top, 1455, 375);
  button->setFont(ui::ProgramFont(QStringLiteral("MS Sans Serif"), 8.25, true));
  // Neither button is the default, not even the one Qt would promote when the window shows or
  // a message box closes over it; Enter clicks whichever has the focus.
  button->setAutoDefault(false);
  ui::ClickOnEnter(button);
  return button;
}

}  // namespace

// The path comes from the registry's single-byte calls, in the local 8-bit (ANSI) code page on
// Windows; elsewhere that code page is UTF-8.
bool QtProgramLauncher::IsOrdinaryFile(const std::string& path) {
  // QFileInfo rejects folders, missing paths and hidden files. On Windows the same ANSI bytes then
  // go to GetFileAttributesA, and a system file or an attribute query that fails also counts as
  // not ordinary.
  const QFileInfo info(QString::fromLocal8Bit(path));
  if (!info.isFile() || info.isHidden()) return false;
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_SYSTEM)) return false;
#endif
  return true;
}

bool QtProgramLauncher::StartProgram(const std::string& program) {
  // Starts the program detached, with an empty argument list, and returns false when the process
  // cannot be started.
  return QProcess::startDetached(QString::fromLocal8Bit(program), {});
}

About::About(RegistryPort& registry, ProgramLauncherPort& launcher, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      registry_(registry),
      launcher_(launcher) {
  setObjectName(QStringLiteral("About"));
  const QString title = QString::fromLatin1(ui::kApplicationTitle);
  setWindowTitle(QStringLiteral("About ") + title);
  // The size is given in twips, the unit used for every position here. Fixing it, along with the
  // fixed-size dialog hint, keeps the drawn layout from being stretched.
  setFixedSize(ui::Twips(6120), ui::Twips(3855));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  // Both buttons sit on the 3000-twip row, which is where paintEvent draws its separator line.
  auto* cmdSysInfo = Button(this, "cmdSysInfo", QStringLiteral("&System Info..."), 240, 3000);
  auto* cmdOK = Button(this, "cmdOK", QStringLiteral("OK"), 4080, 3000);

  auto* picIcon = new QLabel(this);
  picIcon->setObjectName(QStringLiteral("picIcon"));
  picIcon->setPixmap(ui::Logo(QSize(174, 37)));
  picIcon->move(ui::Twips(240), ui::Twips(360));
  picIcon->adjustSize();
  picIcon->setAccessibleName(QStringLiteral("TELVAR logo"));

  auto* contact = BlueLabel(this, "Label3",
                            QStringLiteral("TELVAR Card Systems (a fictitious maker)\n"
                                           "14 Harbour Lane, Northport NP2 7QX\n"
                                           "Tel +00 555 0100 62   Fax +00 555 0100 63\n"
                                           "support@telvar.example"),
                            1080, 1320, 4335, 975);
  contact->setWordWrap(true);
  BlueLabel(this, "Label2", QStringLiteral("Demonstration software for the TELVAR memory card."),
            360, 2520, 5295, 255);
  BlueLabel(this, "lblTitle", title, 3240, 360, 1485, 240);
  BlueLabel(this, "lblVersion", QStringLiteral(" Ver: %1").arg(QLatin1String(kVersionText)), 3240,
            600, 2805, 225);

  // The reader status text is fixed and is not read from any reader.
  auto* status = new QLabel(QStringLiteral("Reader : ") + QStringLiteral(" OK"), this);
  status->setObjectName(QStringLiteral("Label1"));
  status->setAlignment(Qt::AlignCenter);
  ui::Place(status, 120, 3480, 5895, 255);

  // The tab order and the initial focus put System Info first, so with no default button, Enter
  // starts the tool unless the user tabs to OK.
  setTabOrder(cmdSysInfo, cmdOK);
  ui::SetUpKeyboard(this);
  cmdSysInfo->setFocus();
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
  // Each click makes fresh message boxes parented to this dialog, so any unavailable notice
  // appears over the About window.
  connect(cmdSysInfo, &QPushButton::clicked, this, [this] {
    ui::WidgetMessageBoxes boxes(this);
    StartSysInfo(registry_, launcher_, boxes);
  });
}

// Centring runs before the base handler on every show, so the dialog reopens centred even after
// being moved.
void About::showEvent(QShowEvent* event) {
  ui::CentreOnScreen(this);
  QDialog::showEvent(event);
}

void About::keyPressEvent(QKeyEvent* event) {
  if (!ui::IgnoreEscape(event)) QDialog::keyPressEvent(event);  // neither button cancels
}

// The base paint fills the white background first. A 2-pixel white pen is drawn, then a 1-pixel
// grey pen over the same line, which leaves only the white half that the grey line does not cover
// visible.
void About::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // Line1: a white line of width 2 and a grey one over it, across the window at 3000 twips.
  QPainter painter(this);
  const int y = ui::Twips(3000);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawLine(0, y, width(), y);
  painter.setPen(QPen(QColor(128, 128, 128), 1));
  painter.drawLine(0, y, width(), y);
}

}  // namespace telvar
