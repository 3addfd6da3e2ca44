/*
 * Runs a private pcscd for tests through the tools/private-pcscd launcher, inside a fresh folder
 * under the build tree that holds its socket, pid file, per-reader control files and card images.
 * Shell calls go through RunCommand, which captures the command's output and reduces the result to
 * an exit code. The constructor creates the folder and points PCSCLITE_CSOCK_NAME into it before
 * Start runs. WaitForCard asks the daemon over PC/SC on a context of its own.
 */
#include "tests/support/PrivatePcscd.h"

#include <sys/wait.h>
#include <winscard.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace telvar::testing {

namespace {

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

std::string Launcher() {
  return std::string(TELVAR_SOURCE_DIR) + "/tools/private-pcscd";
}

}  // namespace

int RunCommand(const std::string& command, std::string* output) {
  // Appending 2>&1 puts the command's error output into the same pipe, so a failure's message
  // reaches the caller too.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  // -1 also stands for a command ended by a signal, so only a normal exit yields a status from 0
  // to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PrivatePcscd::PrivatePcscd(std::vector<std::string> options, bool startNow)
    : options_(std::move(options)) {
  std::string pattern = std::string(TELVAR_BUILD_DIR) + "/pcscd-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  ::setenv("PCSCLITE_CSOCK_NAME", (folder_ + "/run/pcscd/pcscd.comm").c_str(), 1);
  if (startNow) Start();
}

PrivatePcscd::~PrivatePcscd() {
  Stop();
  // TELVAR_KEEP_PCSCD=1 keeps the folder, with pcscd's log, for a look after a failure.
  if (std::getenv("TELVAR_KEEP_PCSCD") == nullptr) RunCommand("rm -rf " + Quote(folder_));
}

bool PrivatePcscd::Start() {
  std::string command =
      Launcher() + " start " + Quote(folder_) + " --auto-exit --build " + Quote(TELVAR_BUILD_DIR);
  // Options are appended unquoted, so the shell splits each one and an option may carry its own
  // arguments.
  for (const std::string& option : options_) command += " " + option;
  std::string output;
  running_ = RunCommand(command, &output) == 0;
  if (!running_) std::fprintf(stderr, "private pcscd did not start:\n%s\n", output.c_str());
  return running_;
}

void PrivatePcscd::Stop() {
  RunCommand(Launcher() + " stop " + Quote(folder_));
  running_ = false;
}

std::string PrivatePcscd::ControlFile(int reader) const {
  return folder_ + "/control-" + std::to_string(reader);
}

std::string PrivatePcscd::ImageFile(int reader) const {
  return folder_ + "/card-" + std::to_string(reader) + ".img";
}

std::string PrivatePcscd::PidOfDaemon() const {
  std::ifstream in(folder_ + "/pcscd.pid");
  std::string pid;
  in >> pid;
  return pid;
}

bool PrivatePcscd::Fault(int reader, const std::string& arguments) const {
  const std::string tool = std::string(TELVAR_BUILD_DIR) + "/sim/telvar-vcard";
  const auto space = arguments.find(' ');
  const std::string verb = arguments.substr(0, space);
  // For "remove" rest is empty; for "a b c" the verb is "a" and rest is " b c", leading space
  // kept, which lands after the quoted control file.
  const std::string rest = space == std::string::npos ? "" : arguments.substr(space);
  return RunCommand(tool + " " + verb + " " + Quote(ControlFile(reader)) + rest) == 0;
}

bool PrivatePcscd::WaitForCard(int reader, bool present, std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
    return false;
  const std::string name = ReaderName(reader);
  SCARD_READERSTATE state{};
  state.szReader = name.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;  // the first call answers at once
  const DWORD wanted = present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
  const auto deadline = Clock::now() + timeout;
  bool reached = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Each round waits only for the time left, so the whole call does not pass the deadline; a
    // timeout or any other error result from SCardGetStatusChange also ends the loop with false.
    if (left.count() <= 0) break;
    if (SCardGetStatusChange(context, static_cast<DWORD>(left.count()), &state, 1) !=
        SCARD_S_SUCCESS)
      break;
    if ((state.dwEventState & wanted) != 0) {
      reached = true;
      break;
    }
    // Handing back what was just seen, minus the changed flag, as the current state makes the next
    // call block until the reader's state differs again.
    state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  }
  SCardReleaseContext(context);
  return reached;
}

std::string PrivatePcscd::ReaderName(int reader) {
  // Any index other than 0 names the second reader.
  return reader == 0 ? "TELVAR Virtual Reader T0 00 00" : "TELVAR Virtual Reader T1 01 00";
}

}  // namespace telvar::testing
