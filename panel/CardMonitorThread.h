#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <thread>

#include "panel/CardMonitor.h"
#include "trace/PcscTrace.h"

Q_DECLARE_METATYPE(telvar::CardSighting)

namespace telvar {

// Runs a CardWatcher on a thread of its own and hands each sighting to the panel's thread as a
// queued signal. With a trace, the watcher's calls land in it too (on the panel's thread; waits
// that merely timed out are left out).
class CardMonitorThread : public QObject {
  Q_OBJECT

 public:
  CardMonitorThread(Pcsc& pcsc, PcscTrace* trace, QObject* parent = nullptr);
  ~CardMonitorThread() override;

  // Follows this reader; the thread starts with the first call.
  void Watch(const std::string& reader);
  // Cancels the wait and joins the thread; safe to call more than once.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 signals:
  void Seen(const telvar::CardSighting& sighting);
  void Traced(const telvar::TraceEntry& entry);

 private:
  std::unique_ptr<PcscTrace> threadTrace_;  // the watcher thread's own
  std::unique_ptr<Pcsc> tracing_;
  CardWatcher watcher_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace telvar
