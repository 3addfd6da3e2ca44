// The bare client of the start-up benchmark: a minimal Qt program that shows one dialog with a
// combo box filled from SCardListReaders, and ends once it is on the screen.

#include <winscard.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Ends the program once it is on the screen, as the probe of the program itself does.
class ReaderDialog : public QDialog {
 public:
  QComboBox* combo = new QComboBox(this);

 protected:
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    std::_Exit(combo->count() > 0 ? 0 : 3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ReaderDialog dialog;
  QComboBox* combo = dialog.combo;
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
      std::vector<char> list(length + 1, '\0');
      SCardListReaders(context, nullptr, list.data(), &length);
      for (const char* name = list.data(); *name != '\0'; name += std::strlen(name) + 1) {
        combo->addItem(QString::fromUtf8(name));
      }
    }
  }
  dialog.exec();
  return QApplication::exec();
}
