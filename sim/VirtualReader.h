#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sim/TelvarCard.h"

namespace telvar::sim {

// The run-time fault controls of one virtual reader: a small text file of `key=value` lines
// that tests (or `telvar-vcard`) write and the driver reads before every answer.
//
//   card=absent | present            the card is out of / back in the reader
//   attr.<tag>=fail                  that attribute (hex tag, e.g. 90300) fails
//   attr.<tag>=<hex bytes>           that attribute answers these bytes ("" = no bytes)
//   control=fail                     the vendor control request fails
//   delay_ms=<n>                     every card answer takes n ms longer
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

  static FaultSettings Parse(const std::string& text);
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

 private:
  bool Write(const std::map<std::string, std::string>& values);
  std::string path_;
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
class VirtualReader {
 public:
  explicit VirtualReader(ReaderConfig config);

  const Bytes& Atr() const { return atr_; }
  int Protocol() const { return config_.protocol; }

  bool CardPresent();
  Outcome PowerUp(Bytes& atr);
  void PowerDown();
  Outcome Transmit(const Bytes& command, Bytes& answer);
  Outcome GetAttribute(std::uint32_t tag, Bytes& value);
  Outcome Control(std::uint32_t code, std::size_t room, Bytes& answer);

  TelvarCard& card() { return card_; }

 private:
  FaultSettings ReadFaults();
  bool UpdatePresence(const FaultSettings& faults);
  void SaveImage();

  ReaderConfig config_;
  TelvarCard card_;
  Bytes atr_;
  bool wasPresent_ = true;
  std::string lastShortToken_;
  std::string lastFactoryToken_;
  int shortLeft_ = 0;
  int shortLength_ = 0;
};

// The vendor control code of the version request, as pcsc-lite builds SCARD_CTL_CODE(2049).
constexpr std::uint32_t kVersionControlCode = 0x42000000 + 2049;

}  // namespace telvar::sim
