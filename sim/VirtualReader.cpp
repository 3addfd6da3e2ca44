#include "sim/VirtualReader.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace telvar::sim {

namespace {

Bytes Dword(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::optional<Bytes> ParseHexBytes(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(digits.substr(i, 2).c_str(), "%2x", &value) != 1) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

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
  std::uint8_t check = 0;
  for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
  atr.push_back(check);
  return atr;
}

}  // namespace

FaultSettings FaultSettings::Parse(const std::string& text) {
  FaultSettings settings;
  for (const auto& [key, value] : ReadKeyValues(text)) {
    if (key == "card") {
      settings.cardPresent = value != "absent";
    } else if (key.rfind("attr.", 0) == 0) {
      const std::uint32_t tag = static_cast<std::uint32_t>(std::stoul(key.substr(5), nullptr, 16));
      settings.attributes[tag] = value == "fail" ? std::nullopt : ParseHexBytes(value);
    } else if (key == "control") {
      settings.controlFails = value == "fail";
    } else if (key == "delay_ms") {
      settings.delayMs = std::atoi(value.c_str());
    } else if (key == "short") {
      std::istringstream fields(value);
      fields >> settings.shortToken >> settings.shortCount >> settings.shortLength;
    } else if (key == "factory_reset") {
      settings.factoryResetToken = value;
    }
  }
  return settings;
}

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
  return WriteFileAtomically(path_, text);
}

bool FaultControlFile::Clear() {
  return WriteFileAtomically(path_, "");
}

bool FaultControlFile::Trigger(const std::string& key, const std::string& arguments) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string token = std::to_string(now);
  return Set(key, arguments.empty() ? token : token + " " + arguments);
}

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

VirtualReader::VirtualReader(ReaderConfig config)
    : config_(std::move(config)), atr_(MakeAtr(config_.protocol)) {
  if (!config_.imagePath.empty()) {
    if (const auto image = ReadWholeFile(config_.imagePath)) {
      if (auto card = TelvarCard::LoadImage(*image)) card_ = *card;
    }
  }
  // Whatever was in the control file at start counts as handled.
  const FaultSettings faults = FaultSettings::Parse(
      config_.controlPath.empty() ? "" : ReadWholeFile(config_.controlPath).value_or(""));
  lastShortToken_ = faults.shortToken;
  lastFactoryToken_ = faults.factoryResetToken;
  card_.TakeMemoryChanged();
}

FaultSettings VirtualReader::ReadFaults() {
  if (config_.controlPath.empty()) return FaultSettings{};
  FaultSettings faults = FaultSettings::Parse(ReadWholeFile(config_.controlPath).value_or(""));
  if (faults.factoryResetToken != lastFactoryToken_) {
    lastFactoryToken_ = faults.factoryResetToken;
    card_.RestoreFactoryContent();
    SaveImage();
  }
  if (faults.shortToken != lastShortToken_) {
    lastShortToken_ = faults.shortToken;
    shortLeft_ = faults.shortCount;
    shortLength_ = faults.shortLength;
  }
  return faults;
}

void VirtualReader::SaveImage() {
  if (!card_.TakeMemoryChanged() || config_.imagePath.empty()) return;
  WriteFileAtomically(config_.imagePath, card_.SaveImage());
}

bool VirtualReader::CardPresent() {
  return UpdatePresence(ReadFaults());
}

bool VirtualReader::UpdatePresence(const FaultSettings& faults) {
  if (wasPresent_ && !faults.cardPresent) card_.Reset();  // pulled out: power is lost
  wasPresent_ = faults.cardPresent;
  return faults.cardPresent;
}

Outcome VirtualReader::PowerUp(Bytes& atr) {
  if (!CardPresent()) return Outcome::NoCard;
  card_.Reset();
  atr = atr_;
  return Outcome::Ok;
}

void VirtualReader::PowerDown() {
  card_.Reset();
}

Outcome VirtualReader::Transmit(const Bytes& command, Bytes& answer) {
  const FaultSettings faults = ReadFaults();
  if (!UpdatePresence(faults)) return Outcome::NoCard;
  if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
  if (shortLeft_ > 0) {
    // A broken answer: the command is lost on the way, and what comes back is cut short.
    --shortLeft_;
    answer = shortLength_ >= 1 ? Bytes{0x6F} : Bytes{};
    return Outcome::Ok;
  }
  answer = card_.Process(command);
  SaveImage();
  return Outcome::Ok;
}

Outcome VirtualReader::GetAttribute(std::uint32_t tag, Bytes& value) {
  const FaultSettings faults = ReadFaults();
  const auto overridden = faults.attributes.find(tag);
  if (overridden != faults.attributes.end()) {
    if (!overridden->second) return Outcome::Failed;
    value = *overridden->second;
    return Outcome::Ok;
  }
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
      value = Dword(faults.cardPresent ? 2 : 0);
      return Outcome::Ok;
    case 0x90303:
    case 0x0303:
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
  const FaultSettings faults = ReadFaults();
  if (code != kVersionControlCode) return Outcome::NotSupported;
  if (faults.controlFails) return Outcome::Failed;
  answer = Dword(0x150);
  const Bytes versions{1, 5, 2, 3};
  answer.insert(answer.end(), versions.begin(), versions.end());
  answer.resize(20, 0x00);
  if (room < answer.size()) return Outcome::BufferTooSmall;
  return Outcome::Ok;
}

}  // namespace telvar::sim
