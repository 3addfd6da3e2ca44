#include "about/SystemInfo.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "card/Conversions.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace telvar {

namespace {

const char kMsinfoKey[] = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
const char kToolsLocationKey[] = "SOFTWARE\\Microsoft\\Shared Tools Location";
const char kUnavailable[] = "System Information Is Unavailable At This Time";
constexpr RegistryKey kMsinfoHandle = 0x4D53;

}  // namespace

KeyValueStatus GetKeyValue(RegistryPort& registry, RegistryKey KeyRoot, const std::string& KeyName,
                           const std::string& SubKeyRef, std::string& KeyVal) {
  // Reading needs read rights only: asking for write rights would fail for every user who may
  // only read the key.
  RegistryKey key = 0;
  if (registry.OpenKey(KeyRoot, KeyName, 0, kKeyRead, key) != kErrorSuccess) {
    KeyVal.clear();
    return KeyValueStatus::NotRead;
  }
  std::array<std::uint8_t, 1024> buffer{};
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  std::uint32_t type = 0;
  if (registry.QueryValue(key, SubKeyRef, type, buffer.data(), size) != kErrorSuccess ||
      size > buffer.size()) {
    KeyVal.clear();
    registry.CloseKey(key);
    return KeyValueStatus::NotRead;
  }
  if (size == 0) {
    registry.CloseKey(key);
    return KeyValueStatus::Error;
  }
  const std::size_t kept = buffer[size - 1] == 0 ? size - 1 : size;
  if (type == kRegSz) {
    KeyVal.assign(reinterpret_cast<const char*>(buffer.data()), kept);
  } else if (type == kRegDword) {
    std::string text = "&h";
    for (std::size_t i = kept; i-- > 0;) {
      const std::string digits = "0" + HexNumber(buffer[i]);
      text += digits.substr(digits.size() - 2);
    }
    KeyVal = text;  // handed back as the text that names the number
  }
  registry.CloseKey(key);
  return KeyValueStatus::Read;
}

void StartSysInfo(RegistryPort& registry, ProgramLauncherPort& launcher, MessageBoxPort& messages) {
  auto unavailable = [&messages] { messages.ShowMessage(kUnavailable, MessageIcon::None); };
  std::string path;
  KeyValueStatus status = GetKeyValue(registry, kHkeyLocalMachine, kMsinfoKey, "PATH", path);
  if (status == KeyValueStatus::Error) return unavailable();
  if (status == KeyValueStatus::NotRead) {
    status = GetKeyValue(registry, kHkeyLocalMachine, kToolsLocationKey, "MSINFO", path);
    if (status != KeyValueStatus::Read) return unavailable();
    path += "\\MSINFO32.EXE";
    if (!launcher.IsOrdinaryFile(path)) return unavailable();
  }
  if (!launcher.StartProgram(path)) unavailable();
}

RegistryResult SystemInfoRegistry::OpenKey(RegistryKey root, const std::string& keyName,
                                           std::uint32_t, std::uint32_t, RegistryKey& key) {
  if (root != kHkeyLocalMachine || keyName != kMsinfoKey) return kErrorFileNotFound;
  key = kMsinfoHandle;
  return kErrorSuccess;
}

RegistryResult SystemInfoRegistry::QueryValue(RegistryKey key, const std::string& valueName,
                                              std::uint32_t& type, std::uint8_t* data,
                                              std::uint32_t& size) {
  if (key != kMsinfoHandle || valueName != "PATH" || programPath_.empty())
    return kErrorFileNotFound;
  const std::size_t needed = programPath_.size() + 1;  // stored with its terminating zero
  if (needed > size) {
    size = static_cast<std::uint32_t>(needed);
    return kErrorMoreData;
  }
  std::memcpy(data, programPath_.c_str(), needed);
  size = static_cast<std::uint32_t>(needed);
  type = kRegSz;
  return kErrorSuccess;
}

RegistryResult SystemInfoRegistry::CloseKey(RegistryKey) {
  return kErrorSuccess;
}

std::string SystemInfoRegistry::FindSystemInfoProgram() {
#ifdef _WIN32
  return {};
#else
  static const char* const kPrograms[] = {
      "hardinfo2",           "hardinfo",         "kinfocenter", "lshw-gtk", "gnome-system-monitor",
      "mate-system-monitor", "xfce4-taskmanager"};
  const char* pathVariable = std::getenv("PATH");
  if (pathVariable == nullptr) return {};
  for (const char* program : kPrograms) {
    std::istringstream folders(pathVariable);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      if (folder.empty()) continue;
      const std::string candidate = folder + "/" + program;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
  }
  return {};
#endif
}

}  // namespace telvar
