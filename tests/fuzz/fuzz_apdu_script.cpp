// APDUs typed in hex and scriptor scripts (the APDU console's and telvar-tool's input) on any
// input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "card/ApduScript.h"
#include "card/Conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedApdu apdu = ParseApdu(text);
  if (apdu.Ok()) {
    if (apdu.bytes.size() < kShortestApdu || apdu.bytes.size() > kLongestApdu) std::abort();
    // Written out in hex and read again, it is the same command.
    const ParsedApdu again =
        ParseApdu(BytesToHex(apdu.bytes.data(), static_cast<std::int32_t>(apdu.bytes.size()), 1));
    if (!again.Ok() || again.bytes != apdu.bytes) std::abort();
  } else if (!apdu.bytes.empty()) {
    std::abort();  // a refused command yields no bytes
  }
  const ParsedScript script = ParseScript(text);
  if (!script.Ok() && !script.steps.empty()) std::abort();
  std::size_t lastLine = 0;
  for (const ScriptStep& step : script.steps) {
    if (step.line <= lastLine) std::abort();  // in order, one step a line
    lastLine = step.line;
    const bool isApdu = step.kind == ScriptStep::Kind::Apdu;
    if (isApdu != !step.apdu.empty()) std::abort();
    if (isApdu && (step.apdu.size() < kShortestApdu || step.apdu.size() > kLongestApdu)) {
      std::abort();
    }
  }
  return 0;
}
