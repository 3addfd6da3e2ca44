/*
 * Runs one virtual reader over a TelvarCard, steered at run time by a fault control file. Each
 * public call takes the mutex, rereads the control file, acts on one-shot requests whose token
 * changed, and tracks removals, resetting the card when it was pulled. Transmit may then wait out
 * a delay with the lock released, passes the command to the card and, if the card's memory
 * changed, saves its image or rolls the card back and answers memory failure. FaultControlFile is
 * the writer side, rewriting the same key=value file whole.
 */
#include "sim/VirtualReader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace telvar::sim {

namespace {

// ISO/IEC 7816-4's "memory failure": the card could not keep what the command changed.
const Bytes kMemoryFailure = {0x65, 0x81};

// Least significant byte first: 3580 (0x0DFC) gives FC 0D 00 00.
Bytes Dword(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The whole of `text` as a number in `base`, or nothing.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text, int base = 10) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // All of text must be read and fit Number: "12x" fails because parsing stops before x, and "300"
  // fails as uint8_t because it is out of range.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Spaces anywhere are dropped before pairing digits, so "90 0" becomes "900", which is odd and
// fails.
std::optional<Bytes> ParseHexBytes(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto value = ParseNumber<std::uint8_t>(digits.substr(i, 2), 16);
    if (!value) return std::nullopt;
    bytes.push_back(*value);
  }
  return bytes;
}

// A line as the log can quote it: a NUL or a terminal control would cut or garble it.
std::string Escaped(const std::string& line) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is escaped as well, so a literal \x in the line cannot pass for an escape; a tab
    // becomes \x09.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
  }
  return text;
}

// The key is everything before the first '=', so values may contain '='; lines without '=' are
// ignored, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadKeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// T=0: TS, T0 with six historical bytes "TELVAR". T=1: TD1 names T=1, and TCK closes it.
Bytes MakeAtr(int protocol) {
  const Bytes history = Text("TELVAR");
  if (protocol == 0) {
    Bytes atr{0x3B, 0x06};
    atr.insert(atr.end(), history.begin(), history.end());
    return atr;
  }
  Bytes atr{0x3B, 0x86, 0x01};
  atr.insert(atr.end(), history.begin(), history.end());
  // TCK is the XOR of every byte from T0 on, so the XOR of the whole ATR after TS is zero.
  std::uint8_t check = 0;
  for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
  atr.push_back(check);
  return atr;
}

}  // namespace

FaultSettings FaultSettings::Parse(const std::string& text) {
  FaultSettings settings;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Lines of only spaces, tabs or carriage returns are neither applied nor reported.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto equals = line.find('=');
    // Splits at the first '='; a bad line is recorded with its reason while the other lines still
    // apply, later ones overriding earlier ones for the same key.
    const std::string problem =
        equals == std::string::npos
            ? "no '=' in it"
            : settings.Apply(line.substr(0, equals), line.substr(equals + 1));
    if (!problem.empty()) settings.problems.push_back("\"" + Escaped(line) + "\": " + problem);
  }
  return settings;
}

std::string FaultSettings::Apply(const std::string& key, const std::string& value) {
  if (key == "card") {
    if (value != "absent" && value != "present") return "card is absent or present";
    cardPresent = value == "present";
  } else if (key.rfind("attr.", 0) == 0) {
    const std::string digits = key.substr(5);
    // At most 8 hex digits after "attr.", so a tag fits 32 bits.
    const auto tag = digits.size() <= 8 ? ParseNumber<std::uint32_t>(digits, 16) : std::nullopt;
    if (!tag) return "the attribute tag is not a hex number";
    if (value == "fail") {
      // A stored nullopt makes GetAttribute fail for this tag rather than answer.
      attributes[*tag] = std::nullopt;
    } else if (const auto bytes = ParseHexBytes(value)) {
      attributes[*tag] = *bytes;
    } else {
      return "an attribute is fail or hex bytes";
    }
  } else if (key == "control") {
    if (value != "fail" && value != "ok") return "control is fail or ok";
    controlFails = value == "fail";
  } else if (key == "delay_ms") {
    const auto ms = ParseNumber<int>(value);
    if (!ms || *ms < 0) return "the delay is a number of milliseconds";
    if (*ms > kMaxDelayMs) return "the delay is at most " + std::to_string(kMaxDelayMs) + " ms";
    delayMs = *ms;
  } else if (key == "short") {
    // The value must split at whitespace into exactly three fields; a missing field fails to
    // parse, and a fourth makes rest non-empty. "t7 2 1" arms two one-byte answers under token t7.
    std::istringstream fields(value);
    std::string token, count, length, rest;
    fields >> token >> count >> length >> rest;
    const auto n = ParseNumber<int>(count);
    const auto bytes = ParseNumber<int>(length);
    if (!n || *n < 0 || !bytes || (*bytes != 0 && *bytes != 1) || !rest.empty()) {
      return "short is a token, a count and a length of 0 or 1";
    }
    shortToken = token;
    shortCount = *n;
    shortLength = *bytes;
  } else if (key == "factory_reset") {
    // An empty token is refused because ReadFaults treats an empty token as no request.
    if (value.empty()) return "factory_reset needs a token";
    factoryResetToken = value;
  } else {
    return "unknown key";
  }
  return {};
}

// Read, change, write: a missing file starts from no keys, and the whole file is rewritten in key
// order.
bool FaultControlFile::Set(const std::string& key, const std::string& value) {
  auto values = ReadKeyValues(ReadWholeFile(path_).value_or(""));
  values[key] = value;
  return Write(values);
}

bool FaultControlFile::Remove(const std::string& key) {
  auto values = ReadKeyValues(ReadWholeFile(path_).value_or(""));
  values.erase(key);
  return Write(values);
}

bool FaultControlFile::Write(const std::map<std::string, std::string>& values) {
  std::string text;
  for (const auto& [k, v] : values) text += k + "=" + v + "\n";
  return WriteFileAtomically(path_, text, &error_);
}

bool FaultControlFile::Clear() {
  return Write({});
}

// The token is the steady clock's tick count, so later calls give new tokens unless they fall in
// the same tick; arguments follow after a space, as in "<ticks> 2 1" for short.
bool FaultControlFile::Trigger(const std::string& key, const std::string& arguments) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string token = std::to_string(now);
  return Set(key, arguments.empty() ? token : token + " " + arguments);
}

// Each key must be protocol (only T0 or T1), image or control, and protocol must appear; anything
// else rejects the config.
std::optional<ReaderConfig> ReaderConfig::Parse(const std::string& text) {
  ReaderConfig config;
  bool protocolSeen = false;
  for (const auto& [key, value] : ReadKeyValues(text)) {
    if (key == "protocol" && (value == "T0" || value == "T1")) {
      config.protocol = value == "T0" ? 0 : 1;
      protocolSeen = true;
    } else if (key == "image") {
      config.imagePath = value;
    } else if (key == "control") {
      config.controlPath = value;
    } else {
      return std::nullopt;
    }
  }
  if (!protocolSeen) return std::nullopt;
  return config;
}

// A missing log or sleep function is replaced by a default, so log_ and sleep_ can always be
// called.
VirtualReader::VirtualReader(ReaderConfig config, LogFunction log, SleepFunction sleep)
    : config_(std::move(config)),
      atr_(MakeAtr(config_.protocol)),
      log_(log ? std::move(log) : LogFunction([](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
      })),
      sleep_(sleep ? std::move(sleep) : SleepFunction([](std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(ms);
      })) {
  // Stale temporaries go first; a missing or unparsable image leaves the factory card in place
  // without a message.
  if (!config_.imagePath.empty()) {
    RemoveStaleTemporaries(config_.imagePath);
    if (const auto image = ReadWholeFile(config_.imagePath)) {
      if (auto card = TelvarCard::LoadImage(*image)) card_ = *card;
    }
  }
  // Whatever was in the control file at start counts as handled.
  const FaultSettings faults = FaultSettings::Parse(
      config_.controlPath.empty() ? "" : ReadWholeFile(config_.controlPath).value_or(""));
  lastShortToken_ = faults.shortToken;
  lastFactoryToken_ = faults.factoryResetToken;
  // Drops the change flag of the factory content, so the first command does not save an image just
  // because the card was built.
  card_.TakeMemoryChanged();
}

FaultSettings VirtualReader::ReadFaults() {
  // With no control file every fault is off and the card is present.
  if (config_.controlPath.empty()) return FaultSettings{};
  FaultSettings faults = FaultSettings::Parse(ReadWholeFile(config_.controlPath).value_or(""));
  // Said once, not at every poll; said again when the skipped lines change.
  if (faults.problems != reportedProblems_) {
    reportedProblems_ = faults.problems;
    for (const std::string& problem : faults.problems) {
      log_("TELVAR virtual reader: " + config_.controlPath + ": skipped the line " + problem);
    }
  }
  // Comparing with the last token seen keeps one request from acting again at every poll.
  if (faults.factoryResetToken != lastFactoryToken_) {
    lastFactoryToken_ = faults.factoryResetToken;
    // A token gone (the file cleared) is no new request.
    if (!faults.factoryResetToken.empty()) {
      // The copy lets KeepMemory roll back if the restored content cannot be saved.
      const TelvarCard before = card_;
      card_.RestoreFactoryContent();
      KeepMemory(before);
    }
  }
  // A new token rearms the count even while answers are still pending; an emptied token sets it to
  // the parsed 0, cancelling them.
  if (faults.shortToken != lastShortToken_) {
    lastShortToken_ = faults.shortToken;
    shortLeft_ = faults.shortCount;
    shortLength_ = faults.shortLength;
  }
  return faults;
}

bool VirtualReader::KeepMemory(const TelvarCard& before) {
  // True when nothing changed or no image path is set; the change flag is cleared whichever way
  // the save goes.
  if (!card_.TakeMemoryChanged() || config_.imagePath.empty()) return true;
  std::error_code error;
  if (WriteFileAtomically(config_.imagePath, card_.SaveImage(), &error)) {
    // A successful save lets a later failure be logged again.
    saveFailureReported_ = false;
    return true;
  }
  // Like a card whose memory write failed: what it held before stays, and nothing the command
  // changed is acknowledged. Said once while the image cannot be saved, not at every command.
  card_ = before;
  if (!saveFailureReported_) {
    saveFailureReported_ = true;
    log_("TELVAR virtual reader: cannot save the card image " + config_.imagePath + ": " +
         error.message() + "; commands that change the card answer 65 81 until it can");
  }
  return false;
}

bool VirtualReader::CardPresent() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return UpdatePresence(ReadFaults());
}

bool VirtualReader::UpdatePresence(const FaultSettings& faults) {
  // Only a present-to-absent change resets the card and counts a removal; staying absent does
  // neither.
  if (wasPresent_ && !faults.cardPresent) {
    card_.Reset();  // pulled out: power is lost
    ++removals_;
  }
  wasPresent_ = faults.cardPresent;
  return faults.cardPresent;
}

Outcome VirtualReader::PowerUp(Bytes& atr) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // No ATR for an absent card; powering up drops granted access and the selection.
  if (!UpdatePresence(ReadFaults())) return Outcome::NoCard;
  card_.Reset();
  atr = atr_;
  return Outcome::Ok;
}

void VirtualReader::PowerDown() {
  const std::lock_guard<std::mutex> lock(mutex_);
  card_.Reset();
}

Outcome VirtualReader::Transmit(const Bytes& command, Bytes& answer) {
  // A unique_lock, because WaitOutDelay releases and retakes it.
  std::unique_lock<std::mutex> lock(mutex_);
  FaultSettings faults = ReadFaults();
  if (!UpdatePresence(faults)) return Outcome::NoCard;
  if (faults.delayMs > 0 && !WaitOutDelay(lock, std::chrono::milliseconds(faults.delayMs))) {
    return Outcome::NoCard;
  }
  // Short answers come after the delay but before the card sees the command, so the card's state
  // stays as it was.
  if (shortLeft_ > 0) {
    // A broken answer: the command is lost on the way, and what comes back is cut short.
    --shortLeft_;
    answer = shortLength_ >= 1 ? Bytes{0x6F} : Bytes{};
    return Outcome::Ok;
  }
  // A failed save rolls back to this copy, and the answer becomes 65 81 even if the card had
  // answered an error, since a wrong PIN try also changes memory.
  const TelvarCard before = card_;
  answer = card_.Process(command);
  if (!KeepMemory(before)) answer = kMemoryFailure;
  return Outcome::Ok;
}

bool VirtualReader::WaitOutDelay(std::unique_lock<std::mutex>& lock,
                                 std::chrono::milliseconds delay) {
  // A card pulled while it works (even if put back) never gets the command. The control file
  // is looked at in short steps, so that a pulled card ends a long delay at once.
  constexpr std::chrono::milliseconds kStep(100);
  // Other threads may poll presence while the lock is released; if one saw the card out, removals_
  // moved even though the card may be back.
  const std::uint64_t removalsBefore = removals_;
  while (delay.count() > 0) {
    // 250 ms is slept as 100, 100 and 50, with a presence check after each step.
    const auto step = std::min(delay, kStep);
    lock.unlock();
    sleep_(step);
    lock.lock();
    delay -= step;
    if (!UpdatePresence(ReadFaults()) || removals_ != removalsBefore) return false;
  }
  return true;
}

Outcome VirtualReader::GetAttribute(std::uint32_t tag, Bytes& value) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const FaultSettings faults = ReadFaults();
  // Control file overrides come first for any tag; a nullopt entry fails the call.
  const auto overridden = faults.attributes.find(tag);
  if (overridden != faults.attributes.end()) {
    if (!overridden->second) return Outcome::Failed;
    value = *overridden->second;
    return Outcome::Ok;
  }
  // Some tags answer only under one protocol; under the other they break out to UnknownTag.
  const bool t1 = config_.protocol == 1;
  switch (tag) {
    case 0x10100:
      value = Text("TELVAR");
      return Outcome::Ok;
    case 0x10101:
      value = Text("Virtual Reader");
      return Outcome::Ok;
    case 0x10102:
      value = {0x03, 0x00, 0x02, 0x01};
      return Outcome::Ok;
    case 0x20110:
      value = Dword(0x00200000);
      return Outcome::Ok;
    case 0x30121:
      value = Dword(3580);
      return Outcome::Ok;
    case 0x30122:
      value = Dword(8000);
      return Outcome::Ok;
    case 0x30123:
      value = Dword(9600);
      return Outcome::Ok;
    case 0x30124:
      value = Dword(344086);
      return Outcome::Ok;
    case 0x30125:
      value = Dword(254);
      return Outcome::Ok;
    case 0x90300:
      value = {static_cast<std::uint8_t>(faults.cardPresent ? 2 : 0)};  // one byte, as PC/SC has it
      return Outcome::Ok;
    case 0x90303:
    case 0x0303:
      // Both ATR tags report no card while it is absent.
      if (!faults.cardPresent) return Outcome::NoCard;
      value = atr_;
      return Outcome::Ok;
    case 0x80202:
      value = Dword(3580);
      return Outcome::Ok;
    case 0x80203:
      value = Dword(372);
      return Outcome::Ok;
    case 0x80204:
      value = Dword(1);
      return Outcome::Ok;
    case 0x80205:
      value = Dword(0);
      return Outcome::Ok;
    case 0x8020A:
      if (!t1) break;
      value = Dword(13);
      return Outcome::Ok;
    case 0x80209:
      if (!t1) break;
      value = Dword(4);
      return Outcome::Ok;
    case 0x80207:
      if (!t1) break;
      value = Dword(32);
      return Outcome::Ok;
    case 0x80206:
      if (t1) break;
      value = Dword(10);
      return Outcome::Ok;
    default:
      break;
  }
  return Outcome::UnknownTag;
}

Outcome VirtualReader::Control(std::uint32_t code, std::size_t room, Bytes& answer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const FaultSettings faults = ReadFaults();
  // The code is checked before control=fail, so other codes answer NotSupported in any case.
  if (code != kVersionControlCode) return Outcome::NotSupported;
  if (faults.controlFails) return Outcome::Failed;
  // The answer is 20 bytes: a four-byte little-endian number, four version bytes, then zero
  // padding; it is filled even when room is too small, and the caller then gets BufferTooSmall.
  answer = Dword(0x150);
  const Bytes versions{1, 5, 2, 3};
  answer.insert(answer.end(), versions.begin(), versions.end());
  answer.resize(20, 0x00);
  if (room < answer.size()) return Outcome::BufferTooSmall;
  return Outcome::Ok;
}

}  // namespace telvar::sim
