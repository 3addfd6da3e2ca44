#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card/Pcsc.h"
#include "session/StatusWatch.h"

namespace telvar {

// The reader box's text once the list changes: the user's text stays when it names a reader
// still listed or was typed in (names no reader of the old list); a selected reader that went
// gives way to the first listed one, or to nothing.
std::string ReaderBoxTextAfter(const std::vector<std::string>& oldReaders, const std::string& text,
                               const std::vector<std::string>& newReaders);

// Follows the reader list from a thread of its own, on a context of its own: waits in
// GetStatusChange on the reader notification and lists the readers again after each change,
// reporting each new list (on the watcher's thread; empty while the service is gone). Stop
// may be called from any thread; Run is the thread's body.
class ReaderListWatcher : public StatusWatch {
 public:
  using Report = std::function<void(const std::vector<std::string>&)>;

  ReaderListWatcher(Pcsc& pcsc, Report report, std::uint32_t waitMs = 1000,
                    std::uint32_t retryMs = 500);

  // One round; false once stopping.
  bool Step() override;

 private:
  void Publish(const std::vector<std::string>& readers);

  Report report_;

  std::uint32_t pnpState_ = 0;
  bool published_ = false;
  std::vector<std::string> last_;
};

}  // namespace telvar
