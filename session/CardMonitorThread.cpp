/*
 * Carries a CardWatcher's reports, and optionally its traced PC/SC calls, from the watcher thread
 * to Qt signals through a Shared block that both this object and the thread hold. Shared's mutex
 * guards `owner`, so once Stop has cleared it under that lock, nothing more is emitted, even by a
 * thread that was let go and still runs. Trace entries are gathered in a trace of the watcher's
 * own and handed to the caller's trace by a queued connection.
 */
#include "session/CardMonitorThread.h"

#include <mutex>

#include "card/PcscConstants.h"

namespace telvar {

namespace {

// Traces the watcher's calls into a log of the watcher thread's own; Cancel, which comes from
// the panel's thread, goes straight through.
class WatcherPcsc : public TracingPcsc {
 public:
  WatcherPcsc(Pcsc& inner, PcscTrace& trace) : TracingPcsc(inner, trace), inner_(inner) {}
  // Bypasses the tracing, so a Cancel from another thread never appends to the watcher thread's
  // trace.
  PcscResult Cancel(PcscHandle context) override { return inner_.Cancel(context); }

 private:
  Pcsc& inner_;
};

}  // namespace

// What the watcher thread uses; it outlives the monitor when the thread is let go.
struct CardMonitorThread::Shared {
  std::mutex mutex;
  std::shared_ptr<Pcsc> port;
  CardMonitorThread* owner = nullptr;  // none once let go
  std::unique_ptr<PcscTrace> trace;    // the watcher thread's own
  std::unique_ptr<Pcsc> tracing;
  std::unique_ptr<CardWatcher> watcher;

  template <typename Send>
  void Tell(Send send) {
    const std::lock_guard<std::mutex> lock(mutex);
    // The lock is held across `send`, so Stop cannot finish clearing `owner` while an emit is
    // under way.
    if (owner != nullptr) send(*owner);
  }
};

CardMonitorThread::CardMonitorThread(std::shared_ptr<Pcsc> pcsc, PcscTrace* trace, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  qRegisterMetaType<telvar::CardSighting>();
  qRegisterMetaType<telvar::TraceEntry>();
  shared_->owner = this;
  shared_->port = std::move(pcsc);
  Pcsc* port = shared_->port.get();
  Shared* shared = shared_.get();
  if (trace != nullptr) {
    shared_->trace = std::make_unique<PcscTrace>(16);
    shared_->tracing = std::make_unique<WatcherPcsc>(*shared_->port, *shared_->trace);
    port = shared_->tracing.get();
    shared_->trace->SetListener([shared] {
      if (shared->trace->Entries().empty()) return;
      const TraceEntry entry = shared->trace->Entries().back();
      // Timed-out waits are dropped, since the watcher waits in bounded rounds and most of them
      // end that way.
      if (entry.call == "SCardGetStatusChange" && entry.result == pcsc::kTimeout) return;
      shared->Tell([&](CardMonitorThread& owner) { emit owner.Traced(entry); });
    });
    // Queued, so Append runs on this object's thread; `trace` must stay valid as long as this
    // object can receive Traced.
    connect(
        this, &CardMonitorThread::Traced, this,
        [trace](const TraceEntry& entry) { trace->Append(entry); }, Qt::QueuedConnection);
  }
  shared_->watcher = std::make_unique<CardWatcher>(*port, [shared](const CardSighting& sighting) {
    shared->Tell([&](CardMonitorThread& owner) { emit owner.Seen(sighting); });
  });
}

CardMonitorThread::~CardMonitorThread() {
  Stop();
}

void CardMonitorThread::Watch(const std::string& reader) {
  if (stopped_) return;
  shared_->watcher->Watch(reader);
  // The thread holds its own copy of `shared_`, keeping the port, the trace and the watcher alive
  // if this object goes first.
  if (!thread_.joinable()) {
    std::shared_ptr<Shared> shared = shared_;
    thread_ = std::thread([shared] { shared->watcher->Run(); });
  }
}

void CardMonitorThread::Stop(std::chrono::milliseconds limit) {
  stopped_ = true;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->owner = nullptr;
  }
  // A thread that ends within `limit` is joined; one still in a call is let go.
  shared_->watcher->EndThread(thread_, limit);
}

}  // namespace telvar
