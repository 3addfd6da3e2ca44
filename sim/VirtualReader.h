#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sim/TelvarCard.h"

namespace telvar::sim {

// The run-time fault controls of one virtual reader: a small text file of `key=value` lines
// that tests (or `telvar-vcard`) write and the driver reads before every answer. A line that
// cannot be parsed is skipped (and listed in `problems`); the others still apply.
//
//   card=absent | present            the card is out of / back in the reader
//   attr.<tag>=fail                  that attribute (hex tag, e.g. 90300) fails
//   attr.<tag>=<hex bytes>           that attribute answers these bytes ("" = no bytes)
//   control=fail | ok                the vendor control request fails, or works
//   delay_ms=<n>                     every card answer takes n ms longer (at most 60000);
//                                    a card pulled meanwhile ends the wait at once
//   short=<token> <count> <length>   the next <count> answers are <length> (0 or 1) bytes;
//                                    armed once for each new token
//   factory_reset=<token>            restore the card's factory content, once per new token
struct FaultSettings {
  bool cardPresent = true;
  std::map<std::uint32_t, std::optional<Bytes>> attributes;  // nullopt: fail
  bool controlFails = false;
  int delayMs = 0;
  std::string shortToken;
  int shortCount = 0;
  int shortLength = 0;
  std::string factoryResetToken;
  // The lines skipped, each quoted (bytes outside printable ASCII as \xNN) with the reason.
  std::vector<std::string> problems;

  static constexpr int kMaxDelayMs = 60000;

  static FaultSettings Parse(const std::string& text);

 private:
  // Applies one `key=value` line; returns why it cannot, or an empty string.
  std::string Apply(const std::string& key, const std::string& value);
};

// Reads, changes and writes a fault control file, atomically, for tests and the CLI.
class FaultControlFile {
 public:
  explicit FaultControlFile(std::string path) : path_(std::move(path)) {}
  // Sets or removes one key and writes the file.
  bool Set(const std::string& key, const std::string& value);
  bool Remove(const std::string& key);
  bool Clear();
  // Writes a fresh token for a one-shot key (`short`, `factory_reset`).
  bool Trigger(const std::string& key, const std::string& arguments = "");
  // Why the last write failed: the system's reason.
  const std::error_code& Error() const { return error_; }

 private:
  bool Write(const std::map<std::string, std::string>& values);
  std::string path_;
  std::error_code error_;
};

// One reader's settings. pcscd's DEVICENAME names a file of `key=value` lines:
//   protocol=T0|T1                 the card's protocol (required)
//   image=<card image file>        keeps the card's memory; without it, factory content
//   control=<fault control file>   the run-time fault controls
struct ReaderConfig {
  int protocol = 0;  // 0 for T=0, 1 for T=1
  std::string imagePath;
  std::string controlPath;

  static std::optional<ReaderConfig> Parse(const std::string& text);
};

enum class Outcome { Ok, NoCard, Failed, NotSupported, UnknownTag, BufferTooSmall };

// One virtual reader with its card: what the IFD handler entry points do, without pcscd.
// Every call may come from another thread; the reader locks only itself, and a slow card's
// delay is waited out without holding that lock.
class VirtualReader {
 public:
  // Where the reader reports trouble (a skipped control line); default: stderr.
  using LogFunction = std::function<void(const std::string&)>;
  // How the reader waits out a slow card's delay; default: std::this_thread::sleep_for.
  using SleepFunction = std::function<void(std::chrono::milliseconds)>;

  explicit VirtualReader(ReaderConfig config, LogFunction log = {}, SleepFunction sleep = {});

  const Bytes& Atr() const { return atr_; }
  int Protocol() const { return config_.protocol; }

  bool CardPresent();
  Outcome PowerUp(Bytes& atr);
  void PowerDown();
  Outcome Transmit(const Bytes& command, Bytes& answer);
  Outcome GetAttribute(std::uint32_t tag, Bytes& value);
  Outcome Control(std::uint32_t code, std::size_t room, Bytes& answer);

 private:
  // These four expect mutex_ to be held.
  FaultSettings ReadFaults();
  bool UpdatePresence(const FaultSettings& faults);
  // Waits out a slow card's delay without holding the lock; false when the card was pulled
  // meanwhile, which ends the wait at once.
  bool WaitOutDelay(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay);
  // Writes the card's changed memory to its image. When that fails, the card goes back to
  // `before` and the reason is logged; returns false then.
  bool KeepMemory(const TelvarCard& before);

  const ReaderConfig config_;
  const Bytes atr_;
  const LogFunction log_;
  const SleepFunction sleep_;
  std::mutex mutex_;
  TelvarCard card_;
  bool wasPresent_ = true;
  std::uint64_t removals_ = 0;  // times the card was seen taken out
  std::vector<std::string> reportedProblems_;
  bool saveFailureReported_ = false;  // until an image is saved again
  std::string lastShortToken_;
  std::string lastFactoryToken_;
  int shortLeft_ = 0;
  int shortLength_ = 0;
};

// The vendor control code of the version request, as pcsc-lite builds SCARD_CTL_CODE(2049).
constexpr std::uint32_t kVersionControlCode = 0x42000000 + 2049;

}  // namespace telvar::sim
