#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "card/FixedText.h"
#include "card/PcscTypes.h"

namespace telvar {

constexpr std::size_t kAtrBufferSize = 256;

// The card state shared by every window for the whole run. One instance is created in main()
// and handed by reference to whatever needs it; tests build their own.
struct Module1 {
  PcscHandle hContext = 0;
  PcscHandle hCard = 0;
  PcscResult LastResult = 0;
  std::string ReaderName;  // UTF-8, as the reader box shows it
  std::uint32_t ReaderListLength = 0;
  std::int32_t ShareMode = 0;
  std::uint32_t ActiveProtocol = 0;  // compared as a 32-bit pattern; -1 comes from the dialog
  std::string ProtocolName;
  std::array<std::uint8_t, kAtrBufferSize> AtrBuffer{};
  std::uint32_t AtrLength = 0;
  std::string ReportText;
  // How often a command met a card that another program had reset, and the connection was
  // reconnected for it (the PINs must be verified again).
  std::uint32_t ResetsReconnected = 0;
};

struct CommandHeaderRecord {
  std::int16_t Cla = 0;
  std::int16_t Ins = 0;
  std::int16_t P1 = 0;
  std::int16_t P2 = 0;
  std::int16_t P3 = 0;
};

// Sw2 comes first, as the card's record lays it out.
struct StatusWordsRecord {
  std::int16_t Sw2 = 0;
  std::int16_t Sw1 = 0;
};

constexpr std::size_t kExchangeBufferLength = 2096;
using ExchangeBuffer = FixedText<kExchangeBufferLength>;

// The exchange fields that travel beside the card state. Byte text: one char per byte.
struct DECLARE {
  CommandHeaderRecord CommandHeader;
  StatusWordsRecord StatusWords;
  ExchangeBuffer SendBuffer;
  ExchangeBuffer RecvBuffer;
  std::int32_t SendLength = 0;
  std::int32_t ResponseLength = 0;
  FixedText<2> FileId;
};

}  // namespace telvar
