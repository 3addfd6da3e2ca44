/*
 * Runs a ReaderListWatcher on a thread of its own and turns each of its reports into the Listed
 * signal. The thread and the watcher's callback hold only Shared. The destructor clears the owner
 * under Shared's mutex before it ends the thread, so a report that comes later emits nothing.
 */
#include "session/ReaderListThread.h"

namespace telvar {

// What the list thread uses; it outlives the window's follower when the thread is let go.
struct ReaderListThread::Shared {
  std::mutex mutex;
  ReaderListThread* owner = nullptr;  // none once let go
  std::shared_ptr<Pcsc> port;
  std::unique_ptr<ReaderListWatcher> watcher;
};

ReaderListThread::ReaderListThread(std::shared_ptr<Pcsc> pcsc, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  qRegisterMetaType<telvar::ReaderListUpdate>();
  shared_->owner = this;
  shared_->port = std::move(pcsc);
  // A raw pointer is enough here: the callback lives inside the watcher, which Shared owns, so
  // Shared outlives every call of the callback.
  Shared* shared = shared_.get();
  shared_->watcher = std::make_unique<ReaderListWatcher>(
      *shared_->port, [shared](const std::vector<std::string>& readers) {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->owner != nullptr) emit shared->owner->Listed(ReaderListUpdate{readers});
      });
}

ReaderListThread::~ReaderListThread() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->owner = nullptr;
  }
  shared_->watcher->EndThread(thread_);
}

void ReaderListThread::Start() {
  // Calling Start again does nothing while a thread is held.
  if (thread_.joinable()) return;
  std::shared_ptr<Shared> shared = shared_;
  thread_ = std::thread([shared] { shared->watcher->Run(); });
}

}  // namespace telvar
