/*
 * Tests the registry value reader and the start of the system information program through three
 * ports. The first is an in-memory registry that counts opened and closed keys and records the
 * access asked for. The second is a launcher whose file probe and start result each test sets, and
 * the third is a message box that records texts. StartSysInfo tries a path value first and a
 * folder value second. Each case checks what was started, what was shown and that every opened key
 * was closed. The platform tests then use the real registry on Windows and SystemInfoRegistry
 * elsewhere.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "about/SystemInfo.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "about/SystemInfoRegistry.h"
#endif

namespace telvar {
namespace {

using ::testing::ElementsAre;

// An in-memory registry: values by key path and name; records the access asked for.
class FakeRegistry : public RegistryPort {
 public:
  struct Value {
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::string, std::map<std::string, Value>> keys;
  std::vector<std::uint32_t> accessAsked;
  int opened = 0, closed = 0;

  void SetString(const std::string& key, const std::string& name, const std::string& text,
                 bool withZero = true) {
    Value value{kRegSz, std::vector<std::uint8_t>(text.begin(), text.end())};
    if (withZero) value.bytes.push_back(0);
    keys[key][name] = value;
  }

  // Only the local machine root with a key already placed in keys opens. Each handle is a new
  // number counting up from 101 and maps back to its key path.
  RegistryResult OpenKey(RegistryKey root, const std::string& keyName, std::uint32_t,
                         std::uint32_t access, RegistryKey& key) override {
    accessAsked.push_back(access);
    if (root != kHkeyLocalMachine || keys.count(keyName) == 0) return kErrorFileNotFound;
    handles_[++next_] = keyName;
    key = next_;
    ++opened;
    return kErrorSuccess;
  }
  // Follows the size-in, size-out contract. When the stored bytes exceed size, it returns
  // more-data with the size needed and copies nothing. Otherwise it copies the bytes and sets size
  // and type.
  RegistryResult QueryValue(RegistryKey key, const std::string& valueName, std::uint32_t& type,
                            std::uint8_t* data, std::uint32_t& size) override {
    const auto& values = keys.at(handles_.at(key));
    const auto found = values.find(valueName);
    if (found == values.end()) return kErrorFileNotFound;
    if (found->second.bytes.size() > size) {
      size = static_cast<std::uint32_t>(found->second.bytes.size());
      return kErrorMoreData;
    }
    type = found->second.type;
    size = static_cast<std::uint32_t>(found->second.bytes.size());
    if (size > 0) std::memcpy(data, found->second.bytes.data(), size);
    return kErrorSuccess;
  }
  RegistryResult CloseKey(RegistryKey) override {
    ++closed;
    return kErrorSuccess;
  }

 private:
  std::map<RegistryKey, std::string> handles_;
  RegistryKey next_ = 100;
};

class FakeLauncher : public ProgramLauncherPort {
 public:
  std::vector<std::string> files;
  bool startWorks = true;
  std::vector<std::string> started;
  std::vector<std::string> probed;
  // Records every path probed; a path counts as a file only when it is listed in files.
  bool IsOrdinaryFile(const std::string& path) override {
    probed.push_back(path);
    return std::find(files.begin(), files.end(), path) != files.end();
  }
  bool StartProgram(const std::string& program) override {
    started.push_back(program);
    return startWorks;
  }
};

class Messages : public MessageBoxPort {
 public:
  std::vector<std::string> shown;
  // Every message in these tests is expected to carry no icon.
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    EXPECT_EQ(icon, MessageIcon::None);
    shown.push_back(text);
  }
};

const char kMsinfo[] = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
const char kLocation[] = "SOFTWARE\\Microsoft\\Shared Tools Location";
const char kUnavailable[] = "System Information Is Unavailable At This Time";

// The trailing zero is not kept in the text, so both values read alike. Each call asks for read
// access only and closes what it opens.
TEST(GetKeyValue, ReadsStringsWithAndWithoutTheirZero) {
  FakeRegistry registry;
  registry.SetString("K", "with", "C:\\x.exe", true);
  registry.SetString("K", "without", "C:\\y.exe", false);
  std::string value = "untouched";
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "with", value), KeyValueStatus::Read);
  EXPECT_EQ(value, "C:\\x.exe");
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "without", value), KeyValueStatus::Read);
  EXPECT_EQ(value, "C:\\y.exe");
  EXPECT_THAT(registry.accessAsked, ElementsAre(kKeyRead, kKeyRead)) << "read rights only";
  EXPECT_EQ(registry.opened, registry.closed);
}

// A dword prints as &h and its hex digits, highest byte first: 0A 00 00 01 gives 0100000A. The
// small one loses its final zero byte, leaving three bytes, which gives 01000A. A binary type
// still reports Read but leaves the string as passed.
TEST(GetKeyValue, DwordsAndOtherTypes) {
  FakeRegistry registry;
  registry.keys["K"]["dword"] = {kRegDword, {0x0A, 0x00, 0x00, 0x01}};
  registry.keys["K"]["small"] = {kRegDword, {0x0A, 0x00, 0x01, 0x00}};
  registry.keys["K"]["binary"] = {3, {0x01, 0x02}};
  std::string value;
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "dword", value), KeyValueStatus::Read);
  EXPECT_EQ(value, "&h0100000A");
  // A last byte of zero is taken for a string's terminator, whatever the type.
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "small", value), KeyValueStatus::Read);
  EXPECT_EQ(value, "&h01000A");
  value = "as passed";
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "binary", value), KeyValueStatus::Read);
  EXPECT_EQ(value, "as passed");
}

// 1023 characters plus their zero fit. 1024 plus the zero, 1025 bytes, do not: that gives NotRead
// and clears the value. A missing name or key also gives NotRead, but a value of no bytes gives
// Error.
TEST(GetKeyValue, MissingLongAndEmptyValues) {
  FakeRegistry registry;
  registry.SetString("K", "long", std::string(1024, 'x'), true);  // 1025 bytes with its zero
  registry.SetString("K", "fits", std::string(1023, 'x'), true);
  registry.keys["K"]["empty"] = {kRegSz, {}};
  std::string value = "old";
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "long", value), KeyValueStatus::NotRead);
  EXPECT_EQ(value, "");
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "fits", value), KeyValueStatus::Read);
  EXPECT_EQ(value.size(), 1023u);
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "nothing", value),
            KeyValueStatus::NotRead);
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "NoKey", "x", value), KeyValueStatus::NotRead);
  EXPECT_EQ(GetKeyValue(registry, kHkeyLocalMachine, "K", "empty", value), KeyValueStatus::Error);
  EXPECT_EQ(registry.opened, registry.closed) << "every opened key is closed";
}

// The PATH value under MSINFO is started as it is. The MSINFO folder under the location key is
// tried only when that value is absent: it is joined with MSINFO32.EXE and started if that file
// exists. A failing start, a missing file, or an Error on the first value each show the
// unavailable message, and the second value is then not tried.
TEST(StartSysInfo, EveryPath) {
  struct Case {
    const char* name;
    std::function<void(FakeRegistry&, FakeLauncher&)> setUp;
    std::vector<std::string> started;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"first value, used unchanged",
       [](FakeRegistry& r, FakeLauncher&) { r.SetString(kMsinfo, "PATH", "C:\\Tools\\info.exe"); },
       {"C:\\Tools\\info.exe"},
       {}},
      {"first value that cannot start; the second is not tried",
       [](FakeRegistry& r, FakeLauncher& l) {
         r.SetString(kMsinfo, "PATH", "C:\\missing.exe");
         r.SetString(kLocation, "MSINFO", "C:\\Shared");
         l.files = {"C:\\Shared\\MSINFO32.EXE"};
         l.startWorks = false;
       },
       {"C:\\missing.exe"},
       {kUnavailable}},
      {"second value with the file",
       [](FakeRegistry& r, FakeLauncher& l) {
         r.SetString(kLocation, "MSINFO", "C:\\Shared");
         l.files = {"C:\\Shared\\MSINFO32.EXE"};
       },
       {"C:\\Shared\\MSINFO32.EXE"},
       {}},
      {"second value without the file",
       [](FakeRegistry& r, FakeLauncher&) { r.SetString(kLocation, "MSINFO", "C:\\Shared"); },
       {},
       {kUnavailable}},
      {"neither", [](FakeRegistry&, FakeLauncher&) {}, {}, {kUnavailable}},
      {"a first value of no bytes ends the action",
       [](FakeRegistry& r, FakeLauncher& l) {
         r.keys[kMsinfo]["PATH"] = {kRegSz, {}};
         r.SetString(kLocation, "MSINFO", "C:\\Shared");
         l.files = {"C:\\Shared\\MSINFO32.EXE"};
       },
       {},
       {kUnavailable}},
  };
  // Each case gets fresh fakes, so the counts and lists of one case cannot carry into the next.
  for (const Case& c : cases) {
    FakeRegistry registry;
    FakeLauncher launcher;
    Messages messages;
    c.setUp(registry, launcher);
    StartSysInfo(registry, launcher, messages);
    EXPECT_EQ(launcher.started, c.started) << c.name;
    EXPECT_EQ(messages.shown, c.shown) << c.name;
    EXPECT_EQ(registry.opened, registry.closed) << c.name;
  }
}

#ifdef _WIN32
// The registry itself, read only: the predefined root reaches the machine's key, and the
// single-byte text arrives whole.
TEST(WindowsRegistry, ReadsAValueUnderTheLocalMachineRoot) {
  // Reads SystemRoot from the live registry and compares it, ignoring case, with the Windows
  // directory the API reports.
  const std::unique_ptr<RegistryPort> registry = PlatformRegistry();
  std::string systemRoot;
  ASSERT_EQ(
      GetKeyValue(*registry, kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                  "SystemRoot", systemRoot),
      KeyValueStatus::Read);
  char windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, systemRoot.c_str(), -1, windows, -1),
            CSTR_EQUAL)
      << systemRoot << " / " << windows;

  // A key that does not exist gives NotRead and leaves the string empty.
  std::string missing;
  EXPECT_EQ(
      GetKeyValue(*registry, kHkeyLocalMachine, "SOFTWARE\\TELVAR no such key", "PATH", missing),
      KeyValueStatus::NotRead);
  EXPECT_TRUE(missing.empty());
}
#else
TEST(SystemInfoRegistry, AnswersOnlyThePathOfTheProgramFound) {
  // SystemInfoRegistry answers with the path it was given, and StartSysInfo starts that path. An
  // empty path leads to nothing started and the unavailable message.
  SystemInfoRegistry registry("/usr/bin/hardinfo");
  FakeLauncher launcher;
  Messages messages;
  StartSysInfo(registry, launcher, messages);
  EXPECT_THAT(launcher.started, ElementsAre("/usr/bin/hardinfo"));

  SystemInfoRegistry none("");
  launcher.started.clear();
  StartSysInfo(none, launcher, messages);
  EXPECT_TRUE(launcher.started.empty());
  EXPECT_THAT(messages.shown, ElementsAre(kUnavailable));
}
#endif

}  // namespace
}  // namespace telvar
