#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace telvar::testing {

// A private pcscd with the virtual TELVAR readers, started through tools/private-pcscd in a
// fresh folder and stopped again on destruction. The constructor points this process's PC/SC
// client at it (PCSCLITE_CSOCK_NAME), so it must run before the process's first PC/SC call.
class PrivatePcscd {
 public:
  explicit PrivatePcscd(std::vector<std::string> options = {"--debug"}, bool startNow = true);
  ~PrivatePcscd();
  PrivatePcscd(const PrivatePcscd&) = delete;
  PrivatePcscd& operator=(const PrivatePcscd&) = delete;

  bool Running() const { return running_; }
  const std::string& Folder() const { return folder_; }
  std::string ControlFile(int reader) const;
  std::string ImageFile(int reader) const;
  std::string PidOfDaemon() const;

  bool Start();
  // The options of the next Start (the same folder and socket, other readers).
  void SetOptions(std::vector<std::string> options) { options_ = std::move(options); }
  void Stop();
  // Runs telvar-vcard with these arguments on reader i's control file (e.g. "remove").
  bool Fault(int reader, const std::string& arguments) const;
  // Waits until pcscd itself reports reader i (of the two standard readers) with a card in it
  // or without: pulling a card through its control file takes effect only at pcscd's next
  // presence poll. Asks SCardGetStatusChange on a context of its own, so no connection of the
  // test is touched. False if the state was not reached within `timeout`.
  bool WaitForCard(int reader, bool present,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  static std::string ReaderName(int reader);

 private:
  std::vector<std::string> options_;
  std::string folder_;
  bool running_ = false;
};

// Runs a shell command and returns its exit status; its output goes to `output` if given.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace telvar::testing
