#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card/MessageBoxPort.h"

namespace telvar {

using RegistryKey = std::uintptr_t;
using RegistryResult = long;  // 0 = ERROR_SUCCESS

constexpr RegistryKey kHkeyLocalMachine = 0x80000002;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kKeyRead = 0x20019;
constexpr RegistryResult kErrorSuccess = 0;
constexpr RegistryResult kErrorFileNotFound = 2;
constexpr RegistryResult kErrorMoreData = 234;

// Where the system information tool's path is registered (value "PATH").
inline constexpr char kMsinfoKey[] = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";

// The registry calls the About window makes, in their single-byte forms.
class RegistryPort {
 public:
  virtual ~RegistryPort() = default;
  virtual RegistryResult OpenKey(RegistryKey root, const std::string& keyName,
                                 std::uint32_t options, std::uint32_t access, RegistryKey& key) = 0;
  // `size` goes in as the room in `data` and comes out as the value's size in bytes.
  virtual RegistryResult QueryValue(RegistryKey key, const std::string& valueName,
                                    std::uint32_t& type, std::uint8_t* data,
                                    std::uint32_t& size) = 0;
  virtual RegistryResult CloseKey(RegistryKey key) = 0;
};

// Starting the system information tool: a test for an ordinary file, and a new process.
class ProgramLauncherPort {
 public:
  virtual ~ProgramLauncherPort() = default;
  // True for an ordinary file: not a folder, not hidden, not a system file.
  virtual bool IsOrdinaryFile(const std::string& path) = 0;
  // Starts the program as a new process, its window shown normally; never waits for it, never
  // through a shell. False when it cannot be started.
  virtual bool StartProgram(const std::string& program) = 0;
};

enum class KeyValueStatus { Read, NotRead, Error };

// Reads one registry value as text into `KeyVal`. Read when the value was read, NotRead when
// the key or value could not be read (KeyVal then empty), Error when the value had no bytes
// at all, which ends the System Info action.
KeyValueStatus GetKeyValue(RegistryPort& registry, RegistryKey KeyRoot, const std::string& KeyName,
                           const std::string& SubKeyRef, std::string& KeyVal);

// Finds the system information tool through the registry and starts it, or says that it is
// unavailable.
void StartSysInfo(RegistryPort& registry, ProgramLauncherPort& launcher, MessageBoxPort& messages);

// The registry of the platform: Windows' own, elsewhere the small layer of SystemInfoRegistry.h
// that answers the one value the System Info button reads.
std::unique_ptr<RegistryPort> PlatformRegistry();

}  // namespace telvar
