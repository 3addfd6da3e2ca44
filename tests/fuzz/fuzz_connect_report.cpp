// Card Connect's report from any state, protocol, ATR and result codes the platform returns.
#include <cstdint>
#include <cstdlib>

#include "card/Connect.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/FakePcsc.h"
#include "tests/support/RecordingView.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  fuzz::FuzzInput input(data, size);
  testing::FakePcsc pcsc;
  testing::RecordingReaderView view;
  view.readerBoxText = input.Text(64);
  view.dialogAnswer = {static_cast<std::int32_t>(input.Word()),
                       static_cast<std::int32_t>(input.Word())};
  Module1 card;
  card.ProtocolName = input.Text(8);
  card.hCard = input.Byte();
  card.hContext = input.Byte();

  testing::FakeReply establish, connect, status;
  // Each call reads one byte, and a second one only when the first is below 24. That second byte,
  // added to a fixed base, makes a nonzero result code; every other input gives zero. So the order
  // of the calls below decides which input bytes feed which reply.
  const auto code = [&input] { return input.Byte() < 24 ? 0x80100000u + input.Byte() : 0u; };
  establish.result = code();
  connect.result = code();
  connect.value = input.Word();
  status.result = code();
  status.value = input.Word();
  status.protocol = input.Word();
  status.bytes = input.Piece(255);
  // About one input in eight sets a length from a word of its own, apart from the size of the
  // bytes given.
  if (input.Byte() < 32) status.length = input.Word();  // a length beyond the ATR buffer
  pcsc.Queue("EstablishContext", establish);
  pcsc.Queue("Connect", connect);
  pcsc.Queue("Status", status);
  ConnectCard(pcsc, card, view);
  // Whatever the replies, ConnectCard must leave AtrLength within AtrBuffer; abort makes the
  // fuzzer keep this input as a failure.
  if (card.AtrLength > card.AtrBuffer.size()) std::abort();
  return 0;
}
