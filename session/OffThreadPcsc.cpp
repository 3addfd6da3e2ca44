#include "session/OffThreadPcsc.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "card/PcscConstants.h"
#include "card/Secret.h"

namespace telvar {

namespace {

thread_local int waitingDepth = 0;

// Waking a thread that sleeps on a condition variable takes longer than most PC/SC calls, and a
// file command makes four in a row. So each side first looks again for a moment, letting go of
// the lock and yielding in between, before it sleeps: the benchmark's Read Binary took 2.6
// times the bare calls' time without it (the goal is 1.05).
constexpr std::chrono::microseconds kLookAgainFor{200};

// Waits under `lock` until `done` holds or `timeout` has passed, looking again for a moment
// first; returns whether it holds.
template <typename Done>
bool LookThenWait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                  std::chrono::steady_clock::duration timeout, Done done) {
  const auto start = std::chrono::steady_clock::now();
  const auto lookUntil =
      start + std::min<std::chrono::steady_clock::duration>(kLookAgainFor, timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= lookUntil) {
      return changed.wait_until(lock, start + timeout, done);
    }
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  return true;
}

// Without a time limit.
template <typename Done>
void LookThenWait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Done done) {
  if (!LookThenWait(changed, lock, kLookAgainFor, done)) changed.wait(lock, done);
}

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

// One call handed to the call thread, with its arguments and room for its results. The caller
// and the call thread share it; a call given up is its thread's alone, which goes on writing
// into the job, never into the caller's buffers.
struct OffThreadPcsc::Job {
  using Call = PcscResult (*)(Pcsc&, Job&);
  using Undo = void (*)(Pcsc&, Job&);
  const char* name = "";  // the PC/SC function, as the trace names it
  bool onACard = true;    // false for the calls on the service alone
  Call call = nullptr;
  Undo undo = nullptr;  // closes what the call opened, when it is given up and succeeded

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

  // Under the call thread's mutex.
  PcscResult result = 0;
  bool ended = false;
  bool taken = false;    // the caller has taken the result
  bool givenUp = false;  // the caller gave the call up
  std::function<void()> onEnd;
};

// A thread that runs one call at a time, handed over under a mutex and a condition variable.
// After each call it waits for the caller to take the result or give the call up, so that
// whether a success is undone is decided by the caller alone, under the lock, whenever the call
// ends. Given up, the thread is left to finish on its own: what it uses (the port, its job, its
// lock) it owns with the caller, and keeps once the caller has gone.
class OffThreadPcsc::CallThread {
 public:
  CallThread(std::shared_ptr<Pcsc> inner, std::function<void(const LateAnswer&)> onLate)
      : hand_(MakeHand(std::move(onLate))), thread_(Loop, hand_, std::move(inner)) {}
  // Joins the thread, which has no call in hand (a thread with one is given up instead, and
  // was let go then).
  ~CallThread() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(hand_->mutex);
      hand_->retired = true;
    }
    hand_->changed.notify_all();
    thread_.join();
  }
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

  void Start(std::shared_ptr<Job> job) {
    {
      const std::lock_guard<std::mutex> lock(hand_->mutex);
      hand_->next = std::move(job);
    }
    hand_->changed.notify_all();
  }

  bool WaitFor(Job& job, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(hand_->mutex);
    return LookThenWait(hand_->changed, lock, timeout, [&] { return job.ended; });
  }

  void OnEnd(Job& job, std::function<void()> ended) {
    std::unique_lock<std::mutex> lock(hand_->mutex);
    if (!job.ended) {
      job.onEnd = std::move(ended);
      return;
    }
    job.onEnd = nullptr;
    lock.unlock();
    if (ended) ended();
  }

  // Takes the result of the call in hand, once it has ended.
  PcscResult Take(Job& job) {
    std::unique_lock<std::mutex> lock(hand_->mutex);
    LookThenWait(hand_->changed, lock, [&] { return job.ended; });
    job.taken = true;
    lock.unlock();
    hand_->changed.notify_all();
    return job.result;
  }

  struct Hand;

  // Gives up the call in hand. Its thread ends once the call has returned (at once when it has
  // already), closing what the call opened, then running what was handed to it meanwhile
  // (Then); one that never began is never run. Returns the thread's hand, for Then.
  static std::shared_ptr<Hand> GiveUp(std::unique_ptr<CallThread> self, Job& job) {
    {
      const std::lock_guard<std::mutex> lock(self->hand_->mutex);
      job.givenUp = true;
      job.onEnd = nullptr;
      self->hand_->retired = true;
    }
    self->hand_->changed.notify_all();
    self->thread_.detach();
    return self->hand_;
  }

  // Has a given-up thread run `job` once its call has returned; false when it has ended.
  static bool Then(Hand& hand, std::shared_ptr<Job> job) {
    const std::lock_guard<std::mutex> lock(hand.mutex);
    if (hand.finished) return false;
    hand.afterwards.push_back(std::move(job));
    return true;
  }
  static bool Finished(Hand& hand) {
    const std::lock_guard<std::mutex> lock(hand.mutex);
    return hand.finished;
  }

  struct Hand {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Job> next;  // handed over, not yet begun
    bool retired = false;
    std::vector<std::shared_ptr<Job>> afterwards;   // for a given-up thread, after its call
    bool finished = false;                          // a given-up thread takes nothing more
    std::function<void(const LateAnswer&)> onLate;  // set before the thread starts
  };

 private:
  static std::shared_ptr<Hand> MakeHand(std::function<void(const LateAnswer&)> onLate) {
    auto hand = std::make_shared<Hand>();
    hand->onLate = std::move(onLate);
    return hand;
  }

  static void TellLate(const Hand& hand, const Job& job, PcscResult result,
                       std::chrono::steady_clock::time_point start) {
    if (!hand.onLate) return;
    LateAnswer late;
    late.call = job.name;
    late.result = result;
    const std::size_t count = std::min<std::size_t>(job.out.size(), job.length);
    late.received.assign(job.out.begin(), job.out.begin() + static_cast<std::ptrdiff_t>(count));
    late.took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    hand.onLate(late);
  }

  // A given-up thread's last work: what was handed to it while its call ran.
  static void RunAfterwards(Hand& hand, Pcsc& inner) {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        const std::lock_guard<std::mutex> lock(hand.mutex);
        if (hand.afterwards.empty()) {
          hand.finished = true;
          return;
        }
        job = std::move(hand.afterwards.front());
        hand.afterwards.erase(hand.afterwards.begin());
      }
      static_cast<void>(job->call(inner, *job));
    }
  }

  static void Loop(std::shared_ptr<Hand> hand, std::shared_ptr<Pcsc> inner) {
    std::unique_lock<std::mutex> lock(hand->mutex);
    for (;;) {
      LookThenWait(hand->changed, lock, [&] { return hand->retired || hand->next != nullptr; });
      const std::shared_ptr<Job> job = std::move(hand->next);
      if (job == nullptr) return;
      if (job->givenUp) {
        lock.unlock();
        RunAfterwards(*hand, *inner);
        return;
      }
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      const PcscResult result = job->call(*inner, *job);
      // What was sent may have carried a PIN: no copy of it stays behind.
      WipeBytes(job->in.data(), job->in.size());
      lock.lock();
      job->result = result;
      job->ended = true;
      if (job->onEnd) job->onEnd();
      hand->changed.notify_all();
      LookThenWait(hand->changed, lock, [&] { return job->taken || job->givenUp; });
      if (job->givenUp) {
        lock.unlock();
        TellLate(*hand, *job, result, start);
        if (job->undo != nullptr && result == 0) job->undo(*inner, *job);
        RunAfterwards(*hand, *inner);
        return;
      }
    }
  }

  std::shared_ptr<Hand> hand_;
  std::thread thread_;
};

namespace {

// The call in hand, as the waiter sees it.
class Pending : public PendingCall {
 public:
  Pending(OffThreadPcsc::CallThread& thread, OffThreadPcsc::Job& job)
      : thread_(thread), job_(job) {}
  bool WaitFor(std::chrono::milliseconds timeout) override {
    return thread_.WaitFor(job_, timeout);
  }
  void OnEnd(std::function<void()> ended) override { thread_.OnEnd(job_, std::move(ended)); }
  bool OnACard() const override { return job_.onACard; }

 private:
  OffThreadPcsc::CallThread& thread_;
  OffThreadPcsc::Job& job_;
};

// Marks this thread as waiting for a call while it lives.
class WaitingMark {
 public:
  WaitingMark() { ++waitingDepth; }
  ~WaitingMark() { --waitingDepth; }
  WaitingMark(const WaitingMark&) = delete;
  WaitingMark& operator=(const WaitingMark&) = delete;
};

}  // namespace

// A call given up, on the card (or context) it was made on, whose thread may still be in it.
struct OffThreadPcsc::GivenUp {
  PcscHandle handle = 0;
  std::shared_ptr<CallThread::Hand> hand;
};

OffThreadPcsc::OffThreadPcsc(std::shared_ptr<Pcsc> inner, CallWaiter& waiter)
    : inner_(std::move(inner)), waiter_(waiter) {}

OffThreadPcsc::~OffThreadPcsc() = default;

bool OffThreadPcsc::Waiting() {
  return waitingDepth > 0;
}

bool OffThreadPcsc::AfterAGivenUpCall(PcscHandle card, const std::shared_ptr<Job>& job) {
  givenUp_.erase(std::remove_if(givenUp_.begin(), givenUp_.end(),
                                [](const GivenUp& g) { return CallThread::Finished(*g.hand); }),
                 givenUp_.end());
  for (const GivenUp& g : givenUp_) {
    if (g.handle == card && CallThread::Then(*g.hand, job)) return true;
  }
  return false;
}

bool OffThreadPcsc::Run(const std::shared_ptr<Job>& job, PcscResult& result) {
  if (Waiting()) {
    assert(false && "a PC/SC call made while another call of this thread waits");
    result = kRefusedWhileWaiting;
    return false;
  }
  if (!thread_) thread_ = std::make_unique<CallThread>(inner_, onLate_);
  thread_->Start(job);
  Pending pending(*thread_, *job);
  bool ended = false;
  {
    const WaitingMark waiting;
    ended = waiter_.Wait(pending);
  }
  pending.OnEnd(nullptr);
  if (ended) {
    result = thread_->Take(*job);
    return true;
  }
  givenUp_.push_back({job->handle, CallThread::GiveUp(std::move(thread_), *job)});
  result = pcsc::kCancelled;
  return false;
}

PcscResult OffThreadPcsc::EstablishContext(std::uint32_t scope, PcscHandle& context) {
  auto job = std::make_shared<Job>();
  job->name = "SCardEstablishContext";
  job->onACard = false;
  job->code = scope;
  job->call = [](Pcsc& inner, Job& j) { return inner.EstablishContext(j.code, j.opened); };
  job->undo = [](Pcsc& inner, Job& j) { inner.ReleaseContext(j.opened); };
  PcscResult result = 0;
  if (Run(job, result) && result == 0) context = job->opened;
  return result;
}

PcscResult OffThreadPcsc::ReleaseContext(PcscHandle context) {
  auto job = std::make_shared<Job>();
  job->name = "SCardReleaseContext";
  job->onACard = false;
  job->handle = context;
  job->call = [](Pcsc& inner, Job& j) { return inner.ReleaseContext(j.handle); };
  PcscResult result = 0;
  Run(job, result);
  return result;
}

PcscResult OffThreadPcsc::ListReaders(PcscHandle context, std::string& readerList,
                                      std::uint32_t& listLength) {
  auto job = std::make_shared<Job>();
  job->name = "SCardListReaders";
  job->onACard = false;
  job->handle = context;
  job->text = readerList;
  job->length = listLength;
  job->call = [](Pcsc& inner, Job& j) { return inner.ListReaders(j.handle, j.text, j.length); };
  PcscResult result = 0;
  if (Run(job, result)) {
    readerList = job->text;
    listLength = job->length;
  }
  return result;
}

PcscResult OffThreadPcsc::Connect(PcscHandle context, const std::string& readerName,
                                  std::uint32_t shareMode, std::uint32_t preferredProtocols,
                                  PcscHandle& card, std::uint32_t& activeProtocol) {
  auto job = std::make_shared<Job>();
  job->name = "SCardConnect";
  job->handle = context;
  job->text = readerName;
  job->code = shareMode;
  job->protocols = preferredProtocols;
  job->opened = card;
  job->protocol = activeProtocol;
  job->call = [](Pcsc& inner, Job& j) {
    return inner.Connect(j.handle, j.text, j.code, j.protocols, j.opened, j.protocol);
  };
  job->undo = [](Pcsc& inner, Job& j) { inner.Disconnect(j.opened, pcsc::kLeaveCard); };
  PcscResult result = 0;
  if (Run(job, result)) {
    card = job->opened;
    activeProtocol = job->protocol;
  }
  return result;
}

PcscResult OffThreadPcsc::Disconnect(PcscHandle card, std::uint32_t disposition) {
  auto job = std::make_shared<Job>();
  job->name = "SCardDisconnect";
  job->handle = card;
  job->code = disposition;
  job->call = [](Pcsc& inner, Job& j) { return inner.Disconnect(j.handle, j.code); };
  PcscResult result = 0;
  Run(job, result);
  return result;
}

PcscResult OffThreadPcsc::Status(PcscHandle card, std::uint32_t& readerState,
                                 std::uint32_t& protocol, std::uint8_t* atr,
                                 std::uint32_t& atrLength) {
  auto job = std::make_shared<Job>();
  job->name = "SCardStatus";
  job->handle = card;
  job->state = readerState;
  job->protocol = protocol;
  job->out.resize(atrLength);
  job->length = atrLength;
  job->call = [](Pcsc& inner, Job& j) {
    return inner.Status(j.handle, j.state, j.protocol, j.out.data(), j.length);
  };
  PcscResult result = 0;
  const std::uint32_t room = atrLength;
  if (Run(job, result)) {
    readerState = job->state;
    protocol = job->protocol;
    CopyBack(job->out, job->length, atr, room);
    atrLength = job->length;
  }
  return result;
}

PcscResult OffThreadPcsc::Transmit(PcscHandle card, std::uint32_t protocol,
                                   const std::uint8_t* send, std::uint32_t sendLength,
                                   std::uint8_t* receive, std::uint32_t& receiveLength) {
  auto job = std::make_shared<Job>();
  job->name = "SCardTransmit";
  job->handle = card;
  job->code = protocol;
  job->in.assign(send, send + sendLength);
  job->out.resize(receiveLength);
  job->length = receiveLength;
  job->call = [](Pcsc& inner, Job& j) {
    return inner.Transmit(j.handle, j.code, j.in.data(), Size(j.in), j.out.data(), j.length);
  };
  PcscResult result = 0;
  const std::uint32_t room = receiveLength;
  if (Run(job, result)) {
    CopyBack(job->out, job->length, receive, room);
    receiveLength = job->length;
  } else {
    receiveLength = 0;  // no answer came
  }
  return result;
}

PcscResult OffThreadPcsc::Control(PcscHandle card, std::uint32_t controlCode,
                                  const std::uint8_t* input, std::uint32_t inputLength,
                                  std::uint8_t* output, std::uint32_t outputSize,
                                  std::uint32_t& bytesReturned) {
  auto job = std::make_shared<Job>();
  job->name = "SCardControl";
  job->handle = card;
  job->code = controlCode;
  if (input != nullptr) job->in.assign(input, input + inputLength);
  job->out.resize(outputSize);
  job->length = bytesReturned;
  job->call = [](Pcsc& inner, Job& j) {
    return inner.Control(j.handle, j.code, j.in.data(), Size(j.in), j.out.data(), Size(j.out),
                         j.length);
  };
  PcscResult result = 0;
  if (Run(job, result)) {
    CopyBack(job->out, job->length, output, outputSize);
    bytesReturned = job->length;
  }
  return result;
}

PcscResult OffThreadPcsc::GetAttrib(PcscHandle card, std::uint32_t attributeId,
                                    std::uint8_t* buffer, std::uint32_t& length) {
  auto job = std::make_shared<Job>();
  job->name = "SCardGetAttrib";
  job->handle = card;
  job->code = attributeId;
  job->out.resize(length);
  job->length = length;
  job->call = [](Pcsc& inner, Job& j) {
    return inner.GetAttrib(j.handle, j.code, j.out.data(), j.length);
  };
  PcscResult result = 0;
  const std::uint32_t room = length;
  if (Run(job, result)) {
    CopyBack(job->out, job->length, buffer, room);
    length = job->length;
  }
  return result;
}

PcscResult OffThreadPcsc::GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                          std::vector<ReaderStateQuery>& readers) {
  return inner_->GetStatusChange(context, timeoutMs, readers);
}

PcscResult OffThreadPcsc::Cancel(PcscHandle context) {
  return inner_->Cancel(context);
}

PcscResult OffThreadPcsc::Reconnect(PcscHandle card, std::uint32_t shareMode,
                                    std::uint32_t preferredProtocols, std::uint32_t initialization,
                                    std::uint32_t& activeProtocol) {
  auto job = std::make_shared<Job>();
  job->name = "SCardReconnect";
  job->handle = card;
  job->code = shareMode;
  job->protocols = preferredProtocols;
  job->initialization = initialization;
  job->protocol = activeProtocol;
  job->call = [](Pcsc& inner, Job& j) {
    return inner.Reconnect(j.handle, j.code, j.protocols, j.initialization, j.protocol);
  };
  PcscResult result = 0;
  if (Run(job, result)) activeProtocol = job->protocol;
  return result;
}

PcscResult OffThreadPcsc::BeginTransaction(PcscHandle card) {
  auto job = std::make_shared<Job>();
  job->name = "SCardBeginTransaction";
  job->handle = card;
  job->call = [](Pcsc& inner, Job& j) { return inner.BeginTransaction(j.handle); };
  job->undo = [](Pcsc& inner, Job& j) { inner.EndTransaction(j.handle, pcsc::kLeaveCard); };
  PcscResult result = 0;
  Run(job, result);
  return result;
}

PcscResult OffThreadPcsc::EndTransaction(PcscHandle card, std::uint32_t disposition) {
  auto job = std::make_shared<Job>();
  job->name = "SCardEndTransaction";
  job->handle = card;
  job->code = disposition;
  job->call = [](Pcsc& inner, Job& j) { return inner.EndTransaction(j.handle, j.code); };
  if (AfterAGivenUpCall(card, job)) return 0;
  PcscResult result = 0;
  Run(job, result);
  return result;
}

}  // namespace telvar
