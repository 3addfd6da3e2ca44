// The driver version report on any control answer.
#include <cstdint>
#include <cstdlib>

#include "readers/Reports.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/RecordingView.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  fuzz::FuzzInput input(data, size);
  testing::FakePcsc pcsc;
  testing::FakeReply reply;
  // About one input in eight makes Control fail with one fixed nonzero code.
  reply.result = input.Byte() < 32 ? 0x80100001 : 0;
  reply.bytes = input.Piece(64);
  if (input.Byte() < 16) reply.length = input.Word();
  pcsc.Queue("Control", reply);
  Module1 card;
  testing::RecordingReaderView view;
  GetVersion(pcsc, card, view);
  // Only a successful answer is checked for its layout.
  if (reply.result == 0) {
    // Exactly two CR LF pairs, none at the end.
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 1 < view.messageText.size(); ++i) {
      if (view.messageText[i] == '\r' && view.messageText[i + 1] == '\n') ++pairs;
    }
    // Because pairs is tested first, back() runs only when the text holds at least two CR LF
    // pairs, so it is never empty there.
    if (pairs != 2 || view.messageText.back() == '\n') std::abort();
  }
  return 0;
}
