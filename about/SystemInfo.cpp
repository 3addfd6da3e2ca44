/*
 * Finds and starts the system information tool through the registry port. GetKeyValue opens a key
 * read-only, reads one value into a 1024-byte buffer and turns it into text, closing the key on
 * each path after a successful open. StartSysInfo first reads the tool's PATH value. Only if that
 * cannot be read does it build the path from the shared tools folder, and only that built path is
 * checked as an ordinary file. An Error status, a failed fallback or a failed start all show the
 * same unavailable message.
 */
#include "about/SystemInfo.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "card/Conversions.h"

namespace telvar {

namespace {

const char kToolsLocationKey[] = "SOFTWARE\\Microsoft\\Shared Tools Location";
const char kUnavailable[] = "System Information Is Unavailable At This Time";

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
  // A failed query, or a reported size larger than the buffer, gives NotRead, so values over 1024
  // bytes are never partly used.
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
  // One trailing zero byte is dropped. For example, the string "C:\a.exe" comes back with size 9
  // including its terminator and is kept as 8 bytes.
  const std::size_t kept = buffer[size - 1] == 0 ? size - 1 : size;
  if (type == kRegSz) {
    KeyVal.assign(reinterpret_cast<const char*>(buffer.data()), kept);
  } else if (type == kRegDword) {
    std::string text = "&h";
    // The bytes are walked from last to first, so the little-endian bytes 78 56 34 12 become
    // "&h12345678".
    for (std::size_t i = kept; i-- > 0;) text += HexDigits(buffer[i], 2);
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
    // This fallback key holds only a folder, so the executable name is appended and the file is
    // checked before starting it.
    status = GetKeyValue(registry, kHkeyLocalMachine, kToolsLocationKey, "MSINFO", path);
    if (status != KeyValueStatus::Read) return unavailable();
    path += "\\MSINFO32.EXE";
    if (!launcher.IsOrdinaryFile(path)) return unavailable();
  }
  if (!launcher.StartProgram(path)) unavailable();
}

}  // namespace telvar
