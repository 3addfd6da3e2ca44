#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "card/Connect.h"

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

// Where the registry does not exist: answers the one value the About window looks for first,
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Shared Tools\MSINFO "PATH", with the path of a
// system-information program when one is installed, and nothing else.
class SystemInfoRegistry : public RegistryPort {
 public:
  // `programPath` is the program found, or empty when there is none.
  explicit SystemInfoRegistry(std::string programPath) : programPath_(std::move(programPath)) {}
  RegistryResult OpenKey(RegistryKey root, const std::string& keyName, std::uint32_t options,
                         std::uint32_t access, RegistryKey& key) override;
  RegistryResult QueryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type,
                            std::uint8_t* data, std::uint32_t& size) override;
  RegistryResult CloseKey(RegistryKey key) override;

  // The first of the usual system-information programs found on PATH, or empty.
  static std::string FindSystemInfoProgram();

 private:
  std::string programPath_;
};

}  // namespace telvar
