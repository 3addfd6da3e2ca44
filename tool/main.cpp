// telvar-tool: the TELVAR card from a shell. Everything but reading PINs lives in the tool's
// library; here only the terminal.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "card/Secret.h"
#include "card/SystemPcsc.h"
#include "tool/TelvarTool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

#ifdef _WIN32
// Echo off on the console while a PIN is typed; nothing to do when input is not a console.
class EchoOff {
 public:
  EchoOff() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
    active_ = GetConsoleMode(input_, &saved_) != 0 &&
              SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
  ~EchoOff() {
    if (active_) SetConsoleMode(input_, saved_);
  }
  bool Active() const { return active_; }

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};
#else
termios g_savedTerminal;

// Ctrl+C while a PIN is typed must not leave the terminal without echo.
extern "C" void RestoreTerminalAndExit(int signal) {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Echo off on the terminal while a PIN is typed; nothing to do when input is not a terminal.
class EchoOff {
 public:
  EchoOff() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
    termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    previousInt_ = std::signal(SIGINT, RestoreTerminalAndExit);
    previousTerm_ = std::signal(SIGTERM, RestoreTerminalAndExit);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    if (previousInt_ != SIG_ERR) {
      std::signal(SIGINT, previousInt_);
      std::signal(SIGTERM, previousTerm_);
    }
  }
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  void (*previousInt_)(int) = SIG_ERR;
  void (*previousTerm_)(int) = SIG_ERR;
};
#endif

// PINs and PUKs from standard input, one per line; the prompt goes to standard error.
class StandardInputSecrets : public telvar::tool::SecretInput {
 public:
  std::optional<std::string> Read(const std::string& prompt) override {
    std::string line;
    bool read = false;
    {
      EchoOff echoOff;
      // A prompt only for a person at a terminal: a script's PINs come without asking.
      if (echoOff.Active()) std::cerr << prompt << std::flush;
      read = static_cast<bool>(std::getline(std::cin, line));
      if (echoOff.Active()) std::cerr << "\n";
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!read) {
      telvar::WipeSecret(line);
      return std::nullopt;
    }
    return line;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  telvar::SystemPcsc pcsc;
  StandardInputSecrets secrets;
  telvar::tool::Streams streams{std::cout, std::cerr, secrets};
  const int status = telvar::tool::RunTelvarTool(pcsc, arguments, streams);
  std::cout.flush();
  return status;
}
