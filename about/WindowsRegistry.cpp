// The Windows registry, through its single-byte calls.
#include <windows.h>

#include "about/SystemInfo.h"

namespace telvar {

namespace {

// The port numbers the predefined root keys as 32-bit values (HKEY_LOCAL_MACHINE is 0x80000002);
// Win64's own HKEY_LOCAL_MACHINE is the same value sign-extended to a pointer. Keys the registry
// opened pass through as they are.
HKEY PlatformKey(RegistryKey key) {
  if (key == kHkeyLocalMachine) return HKEY_LOCAL_MACHINE;
  return reinterpret_cast<HKEY>(key);
}

class WindowsRegistry : public RegistryPort {
 public:
  RegistryResult OpenKey(RegistryKey root, const std::string& keyName, std::uint32_t options,
                         std::uint32_t access, RegistryKey& key) override {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExA(PlatformKey(root), keyName.c_str(), options, access, &opened);
    key = reinterpret_cast<RegistryKey>(opened);
    return result;
  }
  RegistryResult QueryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type,
                            std::uint8_t* data, std::uint32_t& size) override {
    DWORD valueType = 0, valueSize = size;
    const LONG result = RegQueryValueExA(reinterpret_cast<HKEY>(key), valueName.c_str(), nullptr,
                                         &valueType, data, &valueSize);
    type = valueType;
    size = valueSize;
    return result;
  }
  RegistryResult CloseKey(RegistryKey key) override {
    return RegCloseKey(reinterpret_cast<HKEY>(key));
  }
};

}  // namespace

std::unique_ptr<RegistryPort> PlatformRegistry() {
  return std::make_unique<WindowsRegistry>();
}

}  // namespace telvar
