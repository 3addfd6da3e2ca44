// telvar-vcard: drives the virtual TELVAR reader's fault controls, and waits for a PC/SC
// service to list its readers. See sim/README.md.

#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/VirtualReader.h"

namespace {

// Prints the command summary and returns 2, the status main also uses for a line it refuses, as
// opposed to 1 for a failed write or a wait that timed out.
int Usage() {
  std::fputs(
      "usage: telvar-vcard <command> ...\n"
      "  remove <control-file>              take the card out of the reader\n"
      "  insert <control-file>              put it back\n"
      "  factory-reset <control-file>       restore the card's factory content\n"
      "  short <control-file> <0|1> [n]     the next n answers (default 1) are 0 or 1 bytes\n"
      "  attr <control-file> <tag> fail     make an attribute (hex tag, e.g. 90300) fail\n"
      "  attr <control-file> <tag> <hex>    make it answer these bytes (\"\" for none)\n"
      "  attr <control-file> <tag> clear    give it back its own value\n"
      "  control <control-file> fail|ok     make the vendor control request fail, or not\n"
      "  delay <control-file> <ms>          slow every card answer down (at most 60000 ms)\n"
      "  clear <control-file>               remove every fault\n"
      "  wait-readers <count> [seconds]     wait until the PC/SC service lists count readers\n",
      stderr);
  return 2;
}

// A line the driver could not parse is refused here, with the reason.
bool Acceptable(const std::string& line) {
  // Each caller builds the key=value line it is about to write, so the driver's own parser checks
  // it; only the first problem found is printed.
  const auto problems = telvar::sim::FaultSettings::Parse(line).problems;
  if (problems.empty()) return true;
  std::fprintf(stderr, "telvar-vcard: refused %s\n", problems.front().c_str());
  return false;
}

int CountReaders() {
  SCARDCONTEXT context = 0;
  // A context that cannot be made counts as -1, so WaitForReaders can tell it from a service that
  // lists no readers.
  if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    return -1;
  }
  DWORD length = 0;
  int count = 0;
  // The first call only asks for the list's length; any failure in either call leaves count at 0.
  if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
    // The extra zeroed byte makes sure a terminating NUL is there even when the reported length is
    // 0.
    std::vector<char> list(length + 1, '\0');
    if (SCardListReaders(context, nullptr, list.data(), &length) == SCARD_S_SUCCESS) {
      // The names come NUL-separated and end with an empty one; each step skips a name and its
      // NUL, so "A\0BC\0\0" counts 2.
      for (const char* name = list.data(); *name != '\0'; name += std::string(name).size() + 1) {
        ++count;
      }
    }
  }
  SCardReleaseContext(context);
  return count;
}

int WaitForReaders(int wanted, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Starting at -1 makes the report print 0 when seconds is zero or less and the loop never runs.
  int seen = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = CountReaders();
    if (seen >= wanted) return 0;
    // Polls every 50 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "telvar-vcard: %d of %d readers listed after %.0f s\n", seen < 0 ? 0 : seen,
               wanted, seconds);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "wait-readers" && args.size() >= 2) {
    // The wait needs no control file; seconds defaults to 10.
    return WaitForReaders(std::atoi(args[1].c_str()),
                          args.size() > 2 ? std::atof(args[2].c_str()) : 10);
  }
  if (args.size() < 2) return Usage();
  telvar::sim::FaultControlFile file(args[1]);
  const std::size_t n = args.size();
  bool ok = false;
  if (command == "remove" && n == 2) {
    ok = file.Set("card", "absent");
  } else if (command == "insert" && n == 2) {
    ok = file.Set("card", "present");
  } else if (command == "factory-reset" && n == 2) {
    ok = file.Trigger("factory_reset");
  } else if (command == "short" && (n == 3 || n == 4)) {
    // The count goes before the size: "short f 0 3" writes "3 0", and "short f 0" writes "1 0".
    const std::string arguments = (n == 4 ? args[3] : "1") + " " + args[2];
    if (!Acceptable("short=token " + arguments)) return 2;
    ok = file.Trigger("short", arguments);
  } else if (command == "attr" && n == 4) {
    const std::string key = "attr." + args[2];
    // "clear" is checked as "fail" so the tag is still checked, even though clear removes the key
    // rather than writing it.
    if (!Acceptable(key + "=" + (args[3] == "clear" ? "fail" : args[3]))) return 2;
    ok = args[3] == "clear" ? file.Remove(key) : file.Set(key, args[3]);
  } else if (command == "control" && n == 3) {
    if (!Acceptable("control=" + args[2])) return 2;
    // "ok" removes the key instead of writing a value.
    ok = args[2] == "fail" ? file.Set("control", "fail") : file.Remove("control");
  } else if (command == "delay" && n == 3) {
    if (!Acceptable("delay_ms=" + args[2])) return 2;
    ok = file.Set("delay_ms", args[2]);
  } else if (command == "clear" && n == 2) {
    ok = file.Clear();
  } else {
    return Usage();
  }
  if (!ok) {
    std::fprintf(stderr, "telvar-vcard: cannot write %s: %s\n", args[1].c_str(),
                 file.Error().message().c_str());
    return 1;
  }
  return 0;
}
