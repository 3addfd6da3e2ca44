/*
 * Each Step of the reader-list watch first establishes a context when it holds none. It then waits
 * on the reader notification and lists the readers after a change or a quiet wait. A failed
 * establish, or a service that has gone, publishes an empty list.
 */
#include "session/ReaderWatch.h"

#include <algorithm>
#include <chrono>

#include "card/Conversions.h"
#include "card/PcscConstants.h"

namespace telvar {

namespace {

bool Listed(const std::vector<std::string>& readers, const std::string& name) {
  return std::find(readers.begin(), readers.end(), name) != readers.end();
}

}  // namespace

std::string ReaderBoxTextAfter(const std::vector<std::string>& oldReaders, const std::string& text,
                               const std::vector<std::string>& newReaders) {
  if (Listed(newReaders, text)) return text;
  // Example: the old list is {A, B}, the text is "B" and the new list is {A}. B was picked, not
  // typed, so the box shows A. The text "X", which no old reader bore, would stay.
  const bool typed = !text.empty() && !Listed(oldReaders, text);
  if (typed) return text;
  return newReaders.empty() ? std::string() : newReaders.front();
}

ReaderListWatcher::ReaderListWatcher(Pcsc& pcsc, Report report, std::uint32_t waitMs,
                                     std::uint32_t retryMs)
    : StatusWatch(pcsc, waitMs, retryMs), report_(std::move(report)) {}

bool ReaderListWatcher::Step() {
  if (Stopping()) return false;
  if (Context() == 0) {
    if (Establish() != 0) {
      Publish({});
      Pause(retryMs_);
      return true;
    }
    // A fresh context knows nothing yet of the notification's state.
    pnpState_ = 0;
    if (Stopping()) return false;
  }

  std::vector<ReaderStateQuery> queries(1);
  queries[0].reader = kPnpNotification;
  queries[0].currentState = pnpState_;
  PcscResult result = pcsc_.GetStatusChange(Context(), waitMs_, queries);
  // The loop goes on; when Stop sent the cancel, the next Step's Stopping check ends it.
  if (result == pcsc::kCancelled) return true;
  // The changed flag is masked off before the state becomes the next wait's current state.
  if (result == 0) pnpState_ = queries[0].eventState & ~pcsc::kEventChanged;
  if (result == 0 || result == pcsc::kTimeout) {
    // Listed again after each change, and after each quiet wait too: a reader that came just
    // before the wait began does not wake it on every platform.
    std::string list;
    std::uint32_t length = 0;
    result = pcsc_.ListReaders(Context(), list, length);
    if (result == 0 || result == pcsc::kNoReadersAvailable) {
      Publish(result == 0 ? SplitReaderList(list) : std::vector<std::string>());
      return true;
    }
  }
  if (ServiceGone(result)) {
    DropContext();
    Publish({});
  }
  Pause(retryMs_);
  return true;
}

void ReaderListWatcher::Publish(const std::vector<std::string>& readers) {
  StatusWatch::Publish([&] {
    // The first report always goes out, even an empty list; after that, only a list that differs
    // from the last one does.
    if (published_ && readers == last_) return;
    published_ = true;
    last_ = readers;
    report_(readers);
  });
}

}  // namespace telvar
