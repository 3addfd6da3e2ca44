#pragma once

#include <QObject>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "session/CardMonitor.h"
#include "trace/PcscTrace.h"

Q_DECLARE_METATYPE(telvar::CardSighting)

namespace telvar {

// Runs a CardWatcher on a thread of its own and hands each sighting to the panel's thread as a
// queued signal. With a trace, the watcher's calls land in it too (on the panel's thread; waits
// that merely timed out are left out).
class CardMonitorThread : public QObject {
  Q_OBJECT

 public:
  // `pcsc` (the platform's, safe to call from another thread) is shared with the watcher
  // thread, which may outlive this object.
  CardMonitorThread(std::shared_ptr<Pcsc> pcsc, PcscTrace* trace, QObject* parent = nullptr);
  ~CardMonitorThread() override;

  // Follows this reader; the thread starts with the first call.
  void Watch(const std::string& reader);
  // Cancels the wait and joins the thread once it has ended within `limit`; a thread still in
  // a call then (a service that does not answer) is let go, to end on its own. Nothing is
  // reported after. Safe to call twice.
  void Stop(std::chrono::milliseconds limit = StatusWatch::kEndGrace);

  struct Shared;

 signals:
  void Seen(const telvar::CardSighting& sighting);
  void Traced(const telvar::TraceEntry& entry);

 private:
  std::shared_ptr<Shared> shared_;  // the watcher and what it reports through
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace telvar
