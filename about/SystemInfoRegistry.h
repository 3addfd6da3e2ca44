#pragma once

#include <string>

#include "about/SystemInfo.h"

namespace telvar {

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
