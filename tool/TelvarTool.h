#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "card/Pcsc.h"

namespace telvar::tool {

// What the program's exit status says.
enum ExitStatus : int {
  kExitSuccess = 0,     // the card answered 90 00, or the whole job succeeded
  kExitCardAnswer = 1,  // the card answered anything else (words and meaning on standard error)
  kExitUsage = 2,       // the command line, or a file it names, cannot be used: nothing was sent
  kExitPcsc = 3,        // no PC/SC service, no such reader, no card, or a PC/SC call failed
};

// Where PINs and PUKs come from: standard input without echo in the program, a list in tests.
class SecretInput {
 public:
  virtual ~SecretInput() = default;
  // The next secret, after showing the prompt; nothing at the end of the input.
  virtual std::optional<std::string> Read(const std::string& prompt) = 0;
};

struct Streams {
  std::ostream& out;
  std::ostream& err;
  SecretInput& secrets;
};

// The whole program over a Pcsc: `arguments` without the program's name. Results go to
// `streams.out`, messages to `streams.err`; the exit status is returned.
int RunTelvarTool(Pcsc& pcsc, const std::vector<std::string>& arguments, Streams& streams);

// What --help prints.
std::string UsageText();

// "9F00", "9f 04", "9F 02" to the file's index 0..4; nothing for any other text.
std::optional<int> ParseCardFile(const std::string& text);

}  // namespace telvar::tool
