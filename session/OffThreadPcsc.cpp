#include "session/OffThreadPcsc.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "card/PcscConstants.h"
#include "card/Secret.h"
#include "session/WakeCounter.h"

namespace telvar {

namespace {

template <typename Done>
bool SpinUntil(std::chrono::microseconds spin, Done done) {
  if (spin.count() == 0) return done();
  const auto until = std::chrono::steady_clock::now() + spin;
  do {
    if (done()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return done();
}

thread_local int waitingDepth = 0;

std::uint32_t Size(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(bytes.size());
}

// Copies back what a call wrote into its own buffer: never more than either buffer holds.
void CopyBack(const std::vector<std::uint8_t>& from, std::uint32_t length, std::uint8_t* to,
              std::uint32_t room) {
  const std::size_t count = std::min<std::size_t>({from.size(), length, room});
  if (count > 0) std::copy_n(from.data(), count, to);
}

}  // namespace

// One call handed to the call thread, with room for its arguments and its results. A call
// thread keeps one job and fills it in again for every call, so that once its buffers have grown
// a hand-over allocates nothing. A call given up stays with its thread, which goes on writing
// into its own job, never into the caller's buffers.
struct OffThreadPcsc::Job {
  using Call = PcscResult (*)(Pcsc&, Job&);
  using Undo = void (*)(Pcsc&, Job&);
  Call call = nullptr;
  Undo undo = nullptr;  // what to close when a given-up call returns with success

  PcscHandle handle = 0;   // the context or card the call is on
  PcscHandle opened = 0;   // the context or card it opened
  std::uint32_t code = 0;  // scope, disposition, share mode, protocol, attribute, control code
  std::uint32_t protocols = 0;
  std::uint32_t initialization = 0;
  std::uint32_t state = 0;
  std::uint32_t protocol = 0;  // the active protocol coming back
  std::uint32_t length = 0;    // the length of `out` going in and coming back
  std::string text;            // a reader name, a reader list
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;

  PcscResult result = 0;
};

// A call thread: runs one call at a time. Given up with a call in hand, it is left to finish
// that call on its own (undoing what the call opened) and ends.
//
// The hand-over takes no lock: the caller fills in the job and moves the stage to Posted; the
// thread runs it and moves the stage on to Done. A caller giving up moves it from Posted to
// Abandoned instead; whichever of the two moves comes first decides who undoes a late success.
class OffThreadPcsc::Worker {
 public:
  Worker(Pcsc& inner, std::chrono::microseconds spin)
      : inner_(inner), spin_(spin), thread_([this] { Loop(); }) {}

  // Filled in by the caller while no call is in hand.
  Job& job() { return job_; }
  // Hands over the job filled in.
  void Start() {
    stage_.store(kPosted);
    posted_.Bump();
  }
  // Whether the call handed over last has ended, without waiting.
  bool Ended() const { return stage_.load() != kPosted; }
  // Waits up to `timeout` for the call in hand to end.
  bool WaitFor(std::chrono::milliseconds timeout) {
    const std::uint32_t seen = ended_.Load();
    if (Ended()) return true;
    ended_.WaitWhile(seen, timeout);
    return Ended();
  }
  // Waits for the call in hand to end, spinning first.
  bool WaitBriefly() {
    return SpinUntil(spin_, [this] { return Ended(); });
  }
  // Takes the result of the call in hand (which has ended); the job's results stay readable
  // until it is filled in again.
  PcscResult Finish() {
    stage_.store(kIdle);
    return job_.result;
  }
  // Gives up the call in hand; the thread ends once it has returned, undoing what the call
  // opened. A call that ended just now is undone here.
  static void Abandon(const std::shared_ptr<Worker>& self) {
    // Detached first, and kept alive by its own thread until that ends.
    self->thread_.detach();
    self->self_ = self;
    int stage = kPosted;
    const bool givenUpRunning = self->stage_.compare_exchange_strong(stage, kAbandoned);
    if (!givenUpRunning && stage == kDone) self->Undo();
    self->retired_.store(true);
    self->posted_.Bump();
  }
  void Stop() {
    retired_.store(true);
    posted_.Bump();
    thread_.join();
  }

 private:
  enum Stage : int { kIdle, kPosted, kDone, kAbandoned };

  void Undo() {
    if (job_.undo != nullptr && job_.result == 0) job_.undo(inner_, job_);
  }

  // Runs the call in hand. Returns false when it was given up meanwhile.
  bool RunJob() {
    job_.result = job_.call(inner_, job_);
    // What was sent may have carried a PIN: no copy of it stays behind.
    WipeBytes(job_.in.data(), job_.in.size());
    int stage = kPosted;
    if (!stage_.compare_exchange_strong(stage, kDone)) {
      Undo();
      return false;
    }
    ended_.Bump();
    return true;
  }

  void Loop() {
    for (;;) {
      const std::uint32_t seen = posted_.Load();
      const int stage = stage_.load();
      // A call given up before it began runs all the same, like one given up while it ran:
      // what it opened is closed again when it returns.
      if (stage == kPosted || stage == kAbandoned) {
        if (!RunJob()) break;
        continue;
      }
      if (retired_.load()) break;
      // The next call often follows at once (a file command makes four).
      if (!SpinUntil(spin_, [this, seen] { return posted_.Load() != seen; })) {
        posted_.WaitWhile(seen);
      }
    }
    // A detached thread lets go of its worker last of all.
    std::shared_ptr<Worker> keep = std::move(self_);
    keep.reset();
  }

  Pcsc& inner_;
  const std::chrono::microseconds spin_;
  Job job_;
  std::atomic<int> stage_{kIdle};
  WakeCounter posted_;  // moved on when a call is handed over and when the thread is retired
  WakeCounter ended_;   // moved on when a call ends
  std::atomic<bool> retired_{false};
  std::shared_ptr<Worker> self_;
  std::thread thread_;  // last: it starts running Loop once everything above is there
};

OffThreadPcsc::OffThreadPcsc(Pcsc& inner, CallWaiter& waiter, std::chrono::microseconds spin)
    : inner_(inner), waiter_(waiter), spin_(spin) {}

OffThreadPcsc::~OffThreadPcsc() {
  if (worker_) worker_->Stop();
}

bool OffThreadPcsc::Waiting() {
  return waitingDepth > 0;
}

OffThreadPcsc::Job& OffThreadPcsc::NextJob() {
  if (!worker_) worker_ = std::make_shared<Worker>(inner_, spin_);
  Job& job = worker_->job();
  job.undo = nullptr;
  return job;
}

bool OffThreadPcsc::Run(PcscResult& result, bool reachesCard) {
  Worker& worker = *worker_;
  worker.Start();
  bool ended = worker.WaitBriefly();
  if (!ended) {
    ++waitingDepth;
    // The worker stays while the caller waits: only this thread lets go of it.
    Worker* const waitingOn = &worker;
    ended =
        waiter_.Wait([waitingOn](std::chrono::milliseconds t) { return waitingOn->WaitFor(t); });
    --waitingDepth;
    // Given up just as it ended: the result is there, take it.
    if (!ended) ended = worker.WaitFor(std::chrono::milliseconds(0));
  }
  if (ended) {
    result = worker.Finish();
    return true;
  }
  Worker::Abandon(worker_);
  worker_.reset();
  result = pcsc::kCancelled;
  if (reachesCard) waiter_.CommandAbandoned();
  return false;
}

PcscResult OffThreadPcsc::EstablishContext(std::uint32_t scope, PcscHandle& context) {
  Job& job = NextJob();
  job.code = scope;
  job.opened = 0;
  job.call = [](Pcsc& inner, Job& j) { return inner.EstablishContext(j.code, j.opened); };
  job.undo = [](Pcsc& inner, Job& j) { inner.ReleaseContext(j.opened); };
  PcscResult result = 0;
  if (Run(result, false) && result == 0) context = job.opened;
  return result;
}

PcscResult OffThreadPcsc::ReleaseContext(PcscHandle context) {
  Job& job = NextJob();
  job.handle = context;
  job.call = [](Pcsc& inner, Job& j) { return inner.ReleaseContext(j.handle); };
  PcscResult result = 0;
  Run(result, false);
  return result;
}

PcscResult OffThreadPcsc::ListReaders(PcscHandle context, std::string& readerList,
                                      std::uint32_t& listLength) {
  Job& job = NextJob();
  job.handle = context;
  job.text = readerList;
  job.length = listLength;
  job.call = [](Pcsc& inner, Job& j) { return inner.ListReaders(j.handle, j.text, j.length); };
  PcscResult result = 0;
  if (Run(result, false)) {
    readerList = job.text;
    listLength = job.length;
  }
  return result;
}

PcscResult OffThreadPcsc::Connect(PcscHandle context, const std::string& readerName,
                                  std::uint32_t shareMode, std::uint32_t preferredProtocols,
                                  PcscHandle& card, std::uint32_t& activeProtocol) {
  Job& job = NextJob();
  job.handle = context;
  job.text = readerName;
  job.code = shareMode;
  job.protocols = preferredProtocols;
  job.opened = card;
  job.protocol = activeProtocol;
  job.call = [](Pcsc& inner, Job& j) {
    return inner.Connect(j.handle, j.text, j.code, j.protocols, j.opened, j.protocol);
  };
  job.undo = [](Pcsc& inner, Job& j) { inner.Disconnect(j.opened, pcsc::kLeaveCard); };
  PcscResult result = 0;
  if (Run(result, false)) {
    card = job.opened;
    activeProtocol = job.protocol;
  }
  return result;
}

PcscResult OffThreadPcsc::Disconnect(PcscHandle card, std::uint32_t disposition) {
  Job& job = NextJob();
  job.handle = card;
  job.code = disposition;
  job.call = [](Pcsc& inner, Job& j) { return inner.Disconnect(j.handle, j.code); };
  PcscResult result = 0;
  Run(result, false);
  return result;
}

PcscResult OffThreadPcsc::Status(PcscHandle card, std::uint32_t& readerState,
                                 std::uint32_t& protocol, std::uint8_t* atr,
                                 std::uint32_t& atrLength) {
  Job& job = NextJob();
  job.handle = card;
  job.state = readerState;
  job.protocol = protocol;
  job.out.resize(atrLength);
  job.length = atrLength;
  job.call = [](Pcsc& inner, Job& j) {
    return inner.Status(j.handle, j.state, j.protocol, j.out.data(), j.length);
  };
  PcscResult result = 0;
  const std::uint32_t room = atrLength;
  if (Run(result, false)) {
    readerState = job.state;
    protocol = job.protocol;
    CopyBack(job.out, job.length, atr, room);
    atrLength = job.length;
  }
  return result;
}

PcscResult OffThreadPcsc::Transmit(PcscHandle card, std::uint32_t protocol,
                                   const std::uint8_t* send, std::uint32_t sendLength,
                                   std::uint8_t* receive, std::uint32_t& receiveLength) {
  Job& job = NextJob();
  job.handle = card;
  job.code = protocol;
  job.in.assign(send, send + sendLength);
  job.out.resize(receiveLength);
  job.length = receiveLength;
  job.call = [](Pcsc& inner, Job& j) {
    return inner.Transmit(j.handle, j.code, j.in.data(), Size(j.in), j.out.data(), j.length);
  };
  PcscResult result = 0;
  const std::uint32_t room = receiveLength;
  if (Run(result, true)) {
    CopyBack(job.out, job.length, receive, room);
    receiveLength = job.length;
  }
  return result;
}

PcscResult OffThreadPcsc::Control(PcscHandle card, std::uint32_t controlCode,
                                  const std::uint8_t* input, std::uint32_t inputLength,
                                  std::uint8_t* output, std::uint32_t outputSize,
                                  std::uint32_t& bytesReturned) {
  Job& job = NextJob();
  job.handle = card;
  job.code = controlCode;
  if (input != nullptr) {
    job.in.assign(input, input + inputLength);
  } else {
    job.in.clear();
  }
  job.out.resize(outputSize);
  job.length = bytesReturned;
  job.call = [](Pcsc& inner, Job& j) {
    return inner.Control(j.handle, j.code, j.in.data(), Size(j.in), j.out.data(), Size(j.out),
                         j.length);
  };
  PcscResult result = 0;
  if (Run(result, false)) {
    CopyBack(job.out, job.length, output, outputSize);
    bytesReturned = job.length;
  }
  return result;
}

PcscResult OffThreadPcsc::GetAttrib(PcscHandle card, std::uint32_t attributeId,
                                    std::uint8_t* buffer, std::uint32_t& length) {
  Job& job = NextJob();
  job.handle = card;
  job.code = attributeId;
  job.out.resize(length);
  job.length = length;
  job.call = [](Pcsc& inner, Job& j) {
    return inner.GetAttrib(j.handle, j.code, j.out.data(), j.length);
  };
  PcscResult result = 0;
  const std::uint32_t room = length;
  if (Run(result, false)) {
    CopyBack(job.out, job.length, buffer, room);
    length = job.length;
  }
  return result;
}

PcscResult OffThreadPcsc::GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                          std::vector<ReaderStateQuery>& readers) {
  return inner_.GetStatusChange(context, timeoutMs, readers);
}

PcscResult OffThreadPcsc::Cancel(PcscHandle context) {
  return inner_.Cancel(context);
}

PcscResult OffThreadPcsc::Reconnect(PcscHandle card, std::uint32_t shareMode,
                                    std::uint32_t preferredProtocols, std::uint32_t initialization,
                                    std::uint32_t& activeProtocol) {
  Job& job = NextJob();
  job.handle = card;
  job.code = shareMode;
  job.protocols = preferredProtocols;
  job.initialization = initialization;
  job.protocol = activeProtocol;
  job.call = [](Pcsc& inner, Job& j) {
    return inner.Reconnect(j.handle, j.code, j.protocols, j.initialization, j.protocol);
  };
  PcscResult result = 0;
  if (Run(result, false)) activeProtocol = job.protocol;
  return result;
}

PcscResult OffThreadPcsc::BeginTransaction(PcscHandle card) {
  Job& job = NextJob();
  job.handle = card;
  job.call = [](Pcsc& inner, Job& j) { return inner.BeginTransaction(j.handle); };
  job.undo = [](Pcsc& inner, Job& j) { inner.EndTransaction(j.handle, pcsc::kLeaveCard); };
  PcscResult result = 0;
  Run(result, false);
  return result;
}

PcscResult OffThreadPcsc::EndTransaction(PcscHandle card, std::uint32_t disposition) {
  Job& job = NextJob();
  job.handle = card;
  job.code = disposition;
  job.call = [](Pcsc& inner, Job& j) { return inner.EndTransaction(j.handle, j.code); };
  PcscResult result = 0;
  Run(result, false);
  return result;
}

}  // namespace telvar
