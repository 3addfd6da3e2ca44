// The attribute report's value formats, and a whole report run on any reader answers.
#include <cstdint>
#include <cstdlib>

#include "card/PcscConstants.h"
#include "readers/Reports.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/RecordingView.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  fuzz::FuzzInput input(data, size);
  // Each formatter gets the same piece; their results are discarded, so only a crash fails the
  // run.
  const AttributeBytes bytes = input.Piece(255);
  bool present = false;
  FormatText(bytes);
  FormatDottedVersion(bytes);
  FormatChannel(bytes);
  FormatNumber(bytes);
  FormatCardStatus(bytes, present);
  FormatAtr(bytes);

  testing::FakePcsc pcsc;
  Module1 card;
  card.hCard = 1;
  card.ActiveProtocol = input.Word();
  card.ProtocolName = input.Text(16);
  for (int row = 0; row < 20 && !input.Empty(); ++row) {
    testing::FakeReply reply;
    // A first byte below 32, one value in eight, makes the reply fail with this result code.
    reply.result = input.Byte() < 32 ? 0x80100016 : 0;
    reply.bytes = input.Piece(255);
    // A byte below 16 also sets the reply's length to a word that need not match its bytes.
    if (input.Byte() < 16) reply.length = input.Word();  // a length the reader got wrong
    pcsc.Queue("GetAttrib", reply);
  }
  testing::RecordingReaderView view;
  GetAttributes(pcsc, card, view);
  // However the replies go, the report must ask for at most 18 attributes.
  if (pcsc.Count("GetAttrib") > 18) std::abort();
  return 0;
}
