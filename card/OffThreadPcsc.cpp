/*
 * Runs the calls of an inner Pcsc on a worker thread so that a CallWaiter can bound how long the
 * caller waits. Run hands each call to the Worker as a Job, spins briefly, then lets the waiter
 * wait. If the waiter gives up, the worker is abandoned to finish the call alone, an undo function
 * releases what that call opened, and a fresh worker serves the next call. Each wrapper copies its
 * in-values into a shared Out block for the call to write to, and copies results back only when
 * the call ended in time, so a late call never writes into the caller's variables. GetStatusChange
 * and Cancel run directly on the caller's thread.
 */
#include "card/OffThreadPcsc.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "card/PcscConstants.h"

namespace telvar {

namespace {

// Handing a call over and back through a condition variable costs two thread wake-ups; most
// calls take less than that. Each side first spins (yielding) this long before it sleeps.
constexpr std::chrono::microseconds kSpin{200};

// Polls done until it holds or kSpin has passed, yielding between polls, and checks once more at
// the deadline.
template <typename Done>
bool SpinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    if (done()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return done();
}

// Counts the Run calls on this thread that are inside waiter_.Wait, and Waiting reads it. Being a
// depth, it stays positive when a Run nested inside another's wait returns.
thread_local int waitingDepth = 0;

// One call handed to the call thread.
struct Job {
  // call runs on the worker thread. undo receives the result of a call whose caller gave up.
  std::function<PcscResult()> call;
  std::function<void(PcscResult)> undo;
  // result and done are written by the worker under the worker's mutex. abandoned is set by
  // Abandon under the same mutex.
  PcscResult result = 0;
  bool done = false;
  bool abandoned = false;
};

}  // namespace

// A call thread: runs one call at a time. Given up with a call in hand, it is left to finish
// that call on its own (undoing what the call opened) and ends.
class OffThreadPcsc::Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}

  // Hands over a call and waits up to `timeout` for it to end.
  void Start(std::shared_ptr<Job> job) {
    // Posting under the mutex lets Loop's wait predicate see the new job_.
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    posted_.fetch_add(1);
    changed_.notify_all();
  }
  // Whether the call handed over last has ended, without waiting.
  bool Ended() const { return ended_.load() == posted_.load(); }
  // True once the job in hand is done (or none is held), false if the timeout passes first. A zero
  // timeout just checks under the lock.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return job_ == nullptr || job_->done; });
  }
  // Takes the result of the call in hand (which has ended).
  PcscResult Finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const PcscResult result = job_->result;
    job_.reset();
    return result;
  }
  // Gives up the call in hand; the thread ends once it has returned, undoing what the call
  // opened. A call that ended just now is undone here.
  static void Abandon(const std::shared_ptr<Worker>& self) {
    // Detached first: the thread cannot end before it is retired below.
    self->thread_.detach();
    std::shared_ptr<Job> ended;
    {
      const std::lock_guard<std::mutex> lock(self->mutex_);
      self->retired_ = true;
      self->self_ = self;  // the thread keeps its worker alive until it ends
      if (self->job_ != nullptr) {
        // Abandon sets abandoned and reads done under one lock, and Loop sets done and reads
        // abandoned under one lock, so exactly one side runs undo.
        self->job_->abandoned = true;
        if (self->job_->done) ended = self->job_;
      }
      self->changed_.notify_all();
    }
    // Runs outside the lock, on the caller's thread, for a call that ended before it was given up.
    if (ended && ended->undo) ended->undo(ended->result);
  }
  // Called from ~OffThreadPcsc on a worker still held, which was never detached. It wakes Loop
  // with retired_ set and joins the thread.
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      retired_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Sleeps until the worker is retired or holds a job not yet done.
      changed_.wait(lock, [this] { return retired_ || (job_ != nullptr && !job_->done); });
      if (job_ == nullptr || job_->done) break;  // retired with nothing to do
      const std::shared_ptr<Job> job = job_;
      // The call runs unlocked so that WaitFor and Abandon can take the mutex meanwhile.
      lock.unlock();
      const PcscResult result = job->call();
      lock.lock();
      job->result = result;
      job->done = true;
      // ended_ catches up with posted_, which is what Ended and Run's spin look for.
      ended_.fetch_add(1);
      changed_.notify_all();
      // Abandoned while running: this thread undoes the call itself and ends.
      if (job->abandoned) {
        lock.unlock();
        if (job->undo) job->undo(result);
        lock.lock();
        break;
      }
      // Stop came in during the call.
      if (retired_) break;
      // The next call often follows at once (a file command makes four).
      lock.unlock();
      // Spins without the lock until Start posts again, then returns to the locked wait. That wait
      // also catches a post that arrives after the spin.
      SpinUntil([this] { return !Ended(); });
      lock.lock();
    }
    // A detached thread lets go of its worker last of all.
    std::shared_ptr<Worker> keep = std::move(self_);
    lock.unlock();
    keep.reset();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Job> job_;
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<std::uint64_t> ended_{0};
  bool retired_ = false;
  std::shared_ptr<Worker> self_;
  // Declared last, so every other member is constructed before the thread starts running Loop.
  std::thread thread_;
};

OffThreadPcsc::OffThreadPcsc(Pcsc& inner, CallWaiter& waiter) : inner_(inner), waiter_(waiter) {}

OffThreadPcsc::~OffThreadPcsc() {
  // Abandoned workers were already reset, so only a worker still in use is stopped and joined.
  if (worker_) worker_->Stop();
}

bool OffThreadPcsc::Waiting() {
  return waitingDepth > 0;
}

bool OffThreadPcsc::Run(const std::function<PcscResult()>& call, PcscResult& result,
                        std::function<void(PcscResult)> undo, bool reachesCard) {
  // Made on first use, and again after an abandon has reset it.
  if (!worker_) worker_ = std::make_shared<Worker>();
  auto job = std::make_shared<Job>();
  job->call = call;
  job->undo = std::move(undo);
  worker_->Start(job);
  const std::shared_ptr<Worker>& started = worker_;
  // Most calls end within the spin. The zero-time WaitFor then checks done under the lock.
  bool ended = SpinUntil([&started] { return started->Ended(); }) ||
               worker_->WaitFor(std::chrono::milliseconds(0));
  if (!ended) {
    ++waitingDepth;
    const std::shared_ptr<Worker> worker = worker_;
    // The waiter picks how long to wait, calling WaitFor with its own timeouts; its result is
    // taken as whether the call ended. The copied worker pointer keeps the worker alive inside the
    // wait.
    ended = waiter_.Wait([worker](std::chrono::milliseconds t) { return worker->WaitFor(t); });
    --waitingDepth;
    // Given up just as it ended: the result is there, take it.
    if (!ended) ended = worker_->WaitFor(std::chrono::milliseconds(0));
  }
  if (ended) {
    result = worker_->Finish();
    return true;
  }
  // Given up: the thread and its job are left to end alone, and the caller sees kCancelled.
  Worker::Abandon(worker_);
  worker_.reset();
  result = pcsc::kCancelled;
  // Only Transmit passes reachesCard as true, so only an abandoned card command is reported to the
  // waiter.
  if (reachesCard) waiter_.CommandAbandoned();
  return false;
}

PcscResult OffThreadPcsc::EstablishContext(std::uint32_t scope, PcscHandle& context) {
  // Held by shared pointer, so an abandoned call writes to memory that outlives this frame.
  auto out = std::make_shared<PcscHandle>(0);
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run([&inner, scope, out] { return inner.EstablishContext(scope, *out); }, result,
          [&inner, out](PcscResult r) {
            // Undo releases a context that the abandoned call established, since no caller will
            // receive it.
            if (r == 0) inner.ReleaseContext(*out);
          },
          false) &&
      result == 0) {
    // Written back only for a call that ended in time and succeeded.
    context = *out;
  }
  return result;
}

PcscResult OffThreadPcsc::ReleaseContext(PcscHandle context) {
  PcscResult result = 0;
  Pcsc& inner = inner_;
  Run([&inner, context] { return inner.ReleaseContext(context); }, result, nullptr, false);
  return result;
}

PcscResult OffThreadPcsc::ListReaders(PcscHandle context, std::string& readerList,
                                      std::uint32_t& listLength) {
  struct Out {
    std::string list;
    std::uint32_t length = 0;
  };
  auto out = std::make_shared<Out>();
  // The Out block starts with the caller's values, and only a call that ended in time replaces
  // them.
  out->list = readerList;
  out->length = listLength;
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run([&inner, context, out] { return inner.ListReaders(context, out->list, out->length); },
          result, nullptr, false)) {
    readerList = out->list;
    listLength = out->length;
  }
  return result;
}

PcscResult OffThreadPcsc::Connect(PcscHandle context, const std::string& readerName,
                                  std::uint32_t shareMode, std::uint32_t preferredProtocols,
                                  PcscHandle& card, std::uint32_t& activeProtocol) {
  struct Out {
    PcscHandle card = 0;
    std::uint32_t protocol = 0;
  };
  auto out = std::make_shared<Out>();
  out->card = card;
  out->protocol = activeProtocol;
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run(
          [&inner, context, readerName, shareMode, preferredProtocols, out] {
            return inner.Connect(context, readerName, shareMode, preferredProtocols, out->card,
                                 out->protocol);
          },
          result,
          [&inner, out](PcscResult r) {
            // A successful connect that was abandoned is disconnected, leaving the card as it is.
            if (r == 0) inner.Disconnect(out->card, pcsc::kLeaveCard);
          },
          false)) {
    card = out->card;
    activeProtocol = out->protocol;
  }
  return result;
}

PcscResult OffThreadPcsc::Disconnect(PcscHandle card, std::uint32_t disposition) {
  PcscResult result = 0;
  Pcsc& inner = inner_;
  Run([&inner, card, disposition] { return inner.Disconnect(card, disposition); }, result, nullptr,
      false);
  return result;
}

PcscResult OffThreadPcsc::Status(PcscHandle card, std::uint32_t& readerState,
                                 std::uint32_t& protocol, std::uint8_t* atr,
                                 std::uint32_t& atrLength) {
  struct Out {
    std::uint32_t state = 0;
    std::uint32_t protocol = 0;
    std::vector<std::uint8_t> atr;
    std::uint32_t length = 0;
  };
  auto out = std::make_shared<Out>();
  out->state = readerState;
  out->protocol = protocol;
  out->length = atrLength;
  // The ATR buffer is copied in at its full room, atrLength, and the same number of bytes is
  // copied back.
  out->atr.assign(atr, atr + atrLength);
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run(
          [&inner, card, out] {
            return inner.Status(card, out->state, out->protocol, out->atr.data(), out->length);
          },
          result, nullptr, false)) {
    readerState = out->state;
    protocol = out->protocol;
    std::copy(out->atr.begin(), out->atr.end(), atr);
    atrLength = out->length;
  }
  return result;
}

PcscResult OffThreadPcsc::Transmit(PcscHandle card, std::uint32_t protocol,
                                   const std::uint8_t* send, std::uint32_t sendLength,
                                   std::uint8_t* receive, std::uint32_t& receiveLength) {
  struct Out {
    std::vector<std::uint8_t> send;
    std::vector<std::uint8_t> receive;
    std::uint32_t length = 0;
  };
  auto out = std::make_shared<Out>();
  out->send.assign(send, send + sendLength);
  // The receive vector is sized to the room given, and all of it is copied back, not only the
  // answered bytes.
  out->receive.assign(receive, receive + receiveLength);
  out->length = receiveLength;
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run(
          [&inner, card, protocol, out] {
            return inner.Transmit(card, protocol, out->send.data(),
                                  static_cast<std::uint32_t>(out->send.size()), out->receive.data(),
                                  out->length);
          },
          result, nullptr, true)) {
    std::copy(out->receive.begin(), out->receive.end(), receive);
    receiveLength = out->length;
  }
  return result;
}

PcscResult OffThreadPcsc::Control(PcscHandle card, std::uint32_t controlCode,
                                  const std::uint8_t* input, std::uint32_t inputLength,
                                  std::uint8_t* output, std::uint32_t outputSize,
                                  std::uint32_t& bytesReturned) {
  struct Out {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::uint32_t returned = 0;
  };
  auto out = std::make_shared<Out>();
  out->input.assign(input, input + inputLength);
  // As with Transmit, the whole output room goes in and all of it comes back.
  out->output.assign(output, output + outputSize);
  out->returned = bytesReturned;
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run(
          [&inner, card, controlCode, out] {
            return inner.Control(card, controlCode, out->input.data(),
                                 static_cast<std::uint32_t>(out->input.size()), out->output.data(),
                                 static_cast<std::uint32_t>(out->output.size()), out->returned);
          },
          result, nullptr, false)) {
    std::copy(out->output.begin(), out->output.end(), output);
    bytesReturned = out->returned;
  }
  return result;
}

PcscResult OffThreadPcsc::GetAttrib(PcscHandle card, std::uint32_t attributeId,
                                    std::uint8_t* buffer, std::uint32_t& length) {
  struct Out {
    std::vector<std::uint8_t> buffer;
    std::uint32_t length = 0;
  };
  auto out = std::make_shared<Out>();
  out->buffer.assign(buffer, buffer + length);
  out->length = length;
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run([&inner, card, attributeId,
           out] { return inner.GetAttrib(card, attributeId, out->buffer.data(), out->length); },
          result, nullptr, false)) {
    std::copy(out->buffer.begin(), out->buffer.end(), buffer);
    length = out->length;
  }
  return result;
}

PcscResult OffThreadPcsc::GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                                          std::vector<ReaderStateQuery>& readers) {
  // Runs on the caller's thread, not the worker. Cancel, which is meant to end such a wait from
  // another thread, bypasses the worker too.
  return inner_.GetStatusChange(context, timeoutMs, readers);
}

PcscResult OffThreadPcsc::Cancel(PcscHandle context) {
  return inner_.Cancel(context);
}

PcscResult OffThreadPcsc::Reconnect(PcscHandle card, std::uint32_t shareMode,
                                    std::uint32_t preferredProtocols, std::uint32_t initialization,
                                    std::uint32_t& activeProtocol) {
  auto out = std::make_shared<std::uint32_t>(activeProtocol);
  PcscResult result = 0;
  Pcsc& inner = inner_;
  if (Run(
          [&inner, card, shareMode, preferredProtocols, initialization, out] {
            return inner.Reconnect(card, shareMode, preferredProtocols, initialization, *out);
          },
          result, nullptr, false)) {
    activeProtocol = *out;
  }
  return result;
}

PcscResult OffThreadPcsc::BeginTransaction(PcscHandle card) {
  PcscResult result = 0;
  Pcsc& inner = inner_;
  Run([&inner, card] { return inner.BeginTransaction(card); }, result,
      [&inner, card](PcscResult r) {
        // A transaction that an abandoned call began is ended, leaving the card.
        if (r == 0) inner.EndTransaction(card, pcsc::kLeaveCard);
      },
      false);
  return result;
}

PcscResult OffThreadPcsc::EndTransaction(PcscHandle card, std::uint32_t disposition) {
  PcscResult result = 0;
  Pcsc& inner = inner_;
  Run([&inner, card, disposition] { return inner.EndTransaction(card, disposition); }, result,
      nullptr, false);
  return result;
}

}  // namespace telvar
