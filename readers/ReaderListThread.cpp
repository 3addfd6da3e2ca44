/*
 * Runs a reader-list watcher on its own thread and re-emits each list it reports as the Listed
 * signal.
 */
#include "readers/ReaderListThread.h"

namespace telvar {

ReaderListThread::ReaderListThread(Pcsc& pcsc, QObject* parent)
    : QObject(parent), watcher_(pcsc, [this](const std::vector<std::string>& readers) {
        emit Listed(ReaderListUpdate{readers});
      }) {
  qRegisterMetaType<telvar::ReaderListUpdate>();
}

ReaderListThread::~ReaderListThread() {
  if (!thread_.joinable()) return;
  // Stop comes before join because it ends Run's loop, and join waits for that loop to finish.
  watcher_.Stop();
  thread_.join();
}

void ReaderListThread::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { watcher_.Run(); });
}

}  // namespace telvar
