// Where the registry does not exist (Linux, macOS).
#include "about/SystemInfoRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace telvar {

namespace {

constexpr RegistryKey kMsinfoHandle = 0x4D53;

}  // namespace

// Emulates just the System Info lookup. OpenKey accepts only HKEY_LOCAL_MACHINE with the MSINFO
// key, so StartSysInfo's fallback key gets FileNotFound, which becomes NotRead and then the
// unavailable message.
RegistryResult SystemInfoRegistry::OpenKey(RegistryKey root, const std::string& keyName,
                                           std::uint32_t, std::uint32_t, RegistryKey& key) {
  if (root != kHkeyLocalMachine || keyName != kMsinfoKey) return kErrorFileNotFound;
  key = kMsinfoHandle;
  return kErrorSuccess;
}

RegistryResult SystemInfoRegistry::QueryValue(RegistryKey key, const std::string& valueName,
                                              std::uint32_t& type, std::uint8_t* data,
                                              std::uint32_t& size) {
  // An empty program path answers FileNotFound just like a missing value, so having no installed
  // tool also ends in the unavailable message.
  if (key != kMsinfoHandle || valueName != "PATH" || programPath_.empty())
    return kErrorFileNotFound;
  // For example, "/usr/bin/hardinfo" has 17 characters and needs 18 bytes; GetKeyValue then strips
  // the zero and keeps 17.
  const std::size_t needed = programPath_.size() + 1;  // stored with its terminating zero
  if (needed > size) {
    // When there is too little room, the needed size is reported back together with more-data, the
    // usual registry convention.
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
  static const char* const kPrograms[] = {
      "hardinfo2",           "hardinfo",         "kinfocenter", "lshw-gtk", "gnome-system-monitor",
      "mate-system-monitor", "xfce4-taskmanager"};
  const char* pathVariable = std::getenv("PATH");
  if (pathVariable == nullptr) return {};
  // Programs are the outer loop, so an earlier name in the list wins even when a later name lies
  // in an earlier PATH folder.
  for (const char* program : kPrograms) {
    std::istringstream folders(pathVariable);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      // Empty PATH entries are skipped rather than read as the current folder.
      if (folder.empty()) continue;
      const std::string candidate = folder + "/" + program;
      struct stat info {};
      // A candidate must be a regular file that the user may execute, so a folder or a
      // non-executable file with a matching name is passed over.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
  }
  return {};
}

std::unique_ptr<RegistryPort> PlatformRegistry() {
  return std::make_unique<SystemInfoRegistry>(SystemInfoRegistry::FindSystemInfoProgram());
}

}  // namespace telvar
