#pragma once

#include <QObject>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/ReaderWatch.h"

namespace telvar {

struct ReaderListUpdate {
  std::vector<std::string> readers;
};

}  // namespace telvar

Q_DECLARE_METATYPE(telvar::ReaderListUpdate)

namespace telvar {

// Runs a ReaderListWatcher on a thread of its own while it lives; each new list reaches the
// window's thread as a queued signal. Destroying it cancels the wait and joins the thread (or
// lets a stuck one go, to end on its own).
class ReaderListThread : public QObject {
  Q_OBJECT

 public:
  // `pcsc` (the platform's, safe to call from another thread) is shared with the list thread,
  // which may outlive this object.
  explicit ReaderListThread(std::shared_ptr<Pcsc> pcsc, QObject* parent = nullptr);
  ~ReaderListThread() override;

  void Start();

  struct Shared;

 signals:
  void Listed(const telvar::ReaderListUpdate& update);

 private:
  std::shared_ptr<Shared> shared_;  // the watcher and whom it reports to
  std::thread thread_;
};

}  // namespace telvar
