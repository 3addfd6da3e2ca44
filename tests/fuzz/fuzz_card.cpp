// The virtual card's command handling and its image parser on any bytes.
#include <cstdint>
#include <cstdlib>

#include "sim/TelvarCard.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvar::sim;
  telvar::fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  // Mode 0xFF treats the rest as a card image; a loaded image must come back unchanged after one
  // more save and load.
  if (mode == 0xFF) {
    const auto image = input.Rest();
    if (auto card = TelvarCard::LoadImage(std::string(image.begin(), image.end()))) {
      if (TelvarCard::LoadImage(card->SaveImage())->SaveImage() != card->SaveImage()) std::abort();
    }
    return 0;
  }
  TelvarCard card;
  while (!input.Empty()) {
    // A piece's length is one byte, so commands stay under 256 bytes despite the 300 limit.
    const Bytes answer = card.Process(input.Piece(300));
    if (answer.size() < 2 || answer.size() > 258) std::abort();
    // A following byte of 0xAA resets the card between commands.
    if (input.Byte() == 0xAA) card.Reset();
  }
  for (int i = 0; i < 2; ++i) {
    if (card.chv(i).triesLeft < 0 || card.chv(i).triesLeft > 3) std::abort();
    if (card.puk(i).triesLeft < 0 || card.puk(i).triesLeft > 10) std::abort();
  }
  // Whatever the commands did, the card's state must save to an image that loads again.
  if (!TelvarCard::LoadImage(card.SaveImage())) std::abort();
  return 0;
}
