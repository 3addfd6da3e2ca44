/*
 * Runs a card watcher on a thread of its own and passes its sightings and trace entries back to
 * this object's thread. Watch starts the thread on first use and tells the watcher which reader to
 * follow; Stop, which the destructor also runs, stops and joins it, and a Watch after Stop does
 * nothing. With a trace given, the watcher's PC/SC calls are logged into a trace this object owns,
 * and each new entry other than a status-change timeout goes through a queued connection to be
 * appended to the given trace.
 */
#include "panel/CardMonitorThread.h"

namespace telvar {

namespace {

// PC/SC's timeout result, which SCardGetStatusChange returns each time its wait runs out; those
// entries are not forwarded.
constexpr PcscResult kTimeout = 0x8010000A;

// Traces the watcher's calls into a log of the watcher thread's own; Cancel, which comes from
// the panel's thread, goes straight through.
class WatcherPcsc : public TracingPcsc {
 public:
  WatcherPcsc(Pcsc& inner, PcscTrace& trace) : TracingPcsc(inner, trace), inner_(inner) {}
  // Cancel skips the tracing, so the panel's thread never writes into the watcher thread's log.
  PcscResult Cancel(PcscHandle context) override { return inner_.Cancel(context); }

 private:
  Pcsc& inner_;
};

Pcsc& WatcherPort(Pcsc& pcsc, PcscTrace* trace, std::unique_ptr<PcscTrace>& threadTrace,
                  std::unique_ptr<Pcsc>& tracing) {
  // Without a trace the watcher uses the port directly and both unique_ptrs stay empty.
  if (trace == nullptr) return pcsc;
  threadTrace = std::make_unique<PcscTrace>(16);
  tracing = std::make_unique<WatcherPcsc>(pcsc, *threadTrace);
  return *tracing;
}

}  // namespace

// WatcherPort fills threadTrace_ and tracing_ as watcher_ is initialised; sightings are emitted as
// Seen from whatever thread the watcher calls back on.
CardMonitorThread::CardMonitorThread(Pcsc& pcsc, PcscTrace* trace, QObject* parent)
    : QObject(parent),
      watcher_(WatcherPort(pcsc, trace, threadTrace_, tracing_),
               [this](const CardSighting& sighting) { emit Seen(sighting); }) {
  // Registered so that both types can travel through queued connections.
  qRegisterMetaType<telvar::CardSighting>();
  qRegisterMetaType<telvar::TraceEntry>();
  if (threadTrace_) {
    PcscTrace* threadTrace = threadTrace_.get();
    // The listener runs on the watcher thread after each append; the queued connection below
    // delivers Traced on this object's thread, where the given trace is appended.
    threadTrace_->SetListener([this, threadTrace] {
      if (threadTrace->Entries().empty()) return;
      const TraceEntry& entry = threadTrace->Entries().back();
      if (entry.call == "SCardGetStatusChange" && entry.result == kTimeout) return;
      emit Traced(entry);
    });
    connect(
        this, &CardMonitorThread::Traced, this,
        [trace](const TraceEntry& entry) { trace->Append(entry); }, Qt::QueuedConnection);
  }
}

CardMonitorThread::~CardMonitorThread() {
  Stop();
}

void CardMonitorThread::Watch(const std::string& reader) {
  if (stopped_) return;
  watcher_.Watch(reader);
  // The thread starts only once; later calls only change the reader watched.
  if (!thread_.joinable()) thread_ = std::thread([this] { watcher_.Run(); });
}

void CardMonitorThread::Stop() {
  // Set first, so a Watch arriving after Stop never starts a new thread.
  stopped_ = true;
  if (!thread_.joinable()) return;
  watcher_.Stop();
  thread_.join();
}

}  // namespace telvar
