// What the program does with a card's answers: every answer to its file and PIN commands comes
// from the fuzz input (any length, any status words, PC/SC failures), while the input also picks
// the commands: the card panel's commands (RunCardCommand and the message it shows), Read All
// and Restore. Whatever the card says, nothing overruns, every transfer ends within its bound,
// and every result stays within what was asked.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "card/PcscConstants.h"
#include "data/CardData.h"
#include "panel/CardPanel.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

constexpr PcscResult kInsufficientBuffer = 0x80100008;
// What a reader may answer instead of the card.
constexpr PcscResult kFailures[] = {pcsc::kRemovedCard,     pcsc::kTimeout,
                                    0x80100068 /* reset */, pcsc::kNoService,
                                    pcsc::kInvalidHandle,   0x80100016 /* not transacted */};

// A card whose every answer is the fuzz input's next piece. Once the input runs out, the card
// is gone (removed), as a reader says when it pulls the card: every loop then ends.
class AnsweringPcsc : public testing::FakePcsc {
 public:
  explicit AnsweringPcsc(fuzz::FuzzInput& input) : input_(input) {}

  PcscResult Transmit(PcscHandle, std::uint32_t, const std::uint8_t*, std::uint32_t,
                      std::uint8_t* receive, std::uint32_t& receiveLength) override {
    ++transmits;
    const std::uint32_t room = receiveLength;
    receiveLength = 0;
    if (input_.Empty()) return pcsc::kRemovedCard;
    const std::uint8_t kind = input_.Byte();
    if (kind < 0x10) return kFailures[kind % std::size(kFailures)];
    // Short answers (0 to 15 bytes: status words alone, or fewer) and long ones (up to 1023).
    std::size_t length = kind & 0x0F;
    if (kind & 0x80) length = (input_.Byte() | (input_.Byte() << 8)) & 0x3FF;
    if (length > room) {  // as pcsc-lite: nothing copied, the length needed reported
      receiveLength = static_cast<std::uint32_t>(length);
      return kInsufficientBuffer;
    }
    for (std::size_t i = 0; i < length; ++i) receive[i] = input_.Byte();
    receiveLength = static_cast<std::uint32_t>(length);
    return 0;
  }

  int transmits = 0;

 private:
  fuzz::FuzzInput& input_;
};

// The card panel's window, answered from the input too.
class InputPanelView : public CardPanelView {
 public:
  explicit InputPanelView(fuzz::FuzzInput& input) : input_(input) {}

  void ShowMessage(const std::string&, MessageIcon) override {}
  int SelectedFileOption() override { return fileOption; }
  int OffsetValue() override { return offset; }
  int LengthValue() override { return length; }
  std::optional<std::string> Text2Bytes(std::size_t count) override {
    return text2.substr(0, count);
  }
  void SetText2Bytes(const std::string& bytes) override { text2 = bytes; }
  std::optional<std::string> AskPin(const std::string&, const std::string& offered) override {
    const std::uint8_t choice = input_.Byte();
    if (choice < 0x20) return std::nullopt;  // the dialog closed
    if (choice < 0x80) return offered;
    std::string pin = input_.Text(8);  // as the dialog holds it: 1 to 8 characters
    return pin.empty() ? offered : pin;
  }

  // As the window's controls allow: no option or one of five, offset 1 to 2000, length 1 to 250.
  int fileOption = -1;
  int offset = 1;
  int length = 1;
  std::string text2;

 private:
  fuzz::FuzzInput& input_;
};

class NeverCancel : public TransferProgress {
 public:
  bool Advance(std::size_t, std::size_t) override { return true; }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

// Read All: what it keeps and how far it says it came agree with the file's size.
void ReadAll(AnsweringPcsc& pcsc, Module1& card, int file) {
  NeverCancel progress;
  const ReadResult result = ReadWholeFile(pcsc, card, file, progress);
  Check(result.fileSize <= kMaxAddressableSize);
  Check(result.bytes.size() <= result.fileSize);
  Check(!result.complete || (result.bytes.size() == result.fileSize && !result.failure));
  Check(result.complete || result.failure.has_value());
  Check(!ReadReport(result).empty());
}

// Restore: it never claims more verified than it had to write.
void Restore(AnsweringPcsc& pcsc, Module1& card, int file, std::size_t size, std::uint8_t fill) {
  NeverCancel progress;
  const std::vector<std::uint8_t> data(size, fill);
  const RestoreResult result = RestoreFile(pcsc, card, file, data, progress);
  Check(result.verified <= data.size());
  Check(!result.complete || (result.verified == data.size() && !result.failure));
  Check(result.complete || result.failure || !result.refusal.empty());
  Check(!RestoreReport(result).empty());
}

}  // namespace
}  // namespace telvar

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar;
  fuzz::FuzzInput input(data, size);
  AnsweringPcsc pcsc(input);
  Module1 card;
  DECLARE exchange;
  card.hCard = 1;
  card.ActiveProtocol = input.Byte() & 1 ? pcsc::kProtocolT1 : pcsc::kProtocolT0;
  InputPanelView view(input);
  CardPanel panel(pcsc, card, exchange, view, PinDefaults{});

  for (int step = 0; step < 12 && !input.Empty(); ++step) {
    const int before = pcsc.transmits;
    const std::uint8_t command = input.Byte();
    switch (command % 6) {
      case 0:
        view.fileOption = command / 6 % 6 - 1;
        panel.SelectFile();
        break;
      case 1:
        view.offset = 1 + (input.Byte() | input.Byte() << 8) % 2000;
        view.length = 1 + input.Byte() % 250;
        panel.ReadBinary();
        break;
      case 2:
        view.offset = 1 + (input.Byte() | input.Byte() << 8) % 2000;
        view.length = 1 + input.Byte() % 250;
        view.text2 = input.Text(250);
        panel.WriteBinary();
        break;
      case 3:
        panel.RunPinCommand(static_cast<PinCommand>(command / 6 % 8));
        break;
      case 4:
        ReadAll(pcsc, card, command / 6 % kCardFileCount);
        break;
      case 5: {
        const int file = command / 6 % kCardFileCount;
        const std::size_t length = (input.Byte() | input.Byte() << 8) % 2400;
        Restore(pcsc, card, file, length, input.Byte());
        break;
      }
    }
    // The longest transfer: for each chunk of the largest file a card may name, a select, a
    // write and its read-back; the first chunk's select also fetches its answer (GET RESPONSE).
    Check(pcsc.transmits - before <=
          1 + 3 * static_cast<int>(kMaxAddressableSize / kChunkSize + 1));
  }
  return 0;
}
