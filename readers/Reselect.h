#pragma once

#include <cstdint>
#include <string>

#include "card/CardState.h"
#include "card/Pcsc.h"

namespace telvar {

// The connection that was open when the reader window was opened again from the card panel.
struct HeldConnection {
  PcscHandle context = 0;
  PcscHandle card = 0;
  std::string readerName;
  std::int32_t shareMode = 0;
  std::uint32_t activeProtocol = 0;
  std::string protocolName;
};

// Before the reader window opens again: takes the connection's context out of the record, so
// that the window's load establishes a context of its own beside it instead of overwriting it.
// The card handle stays in the record: Card Connect replaces it, Card Disconnect ends it.
HeldConnection HoldConnection(Module1& card);

// After the reader window closed. When Card Connect made a new connection there (which released
// the old card handle and the window's context), the held context is released; otherwise the
// window's context is released and the held connection is back in the record. Every context
// is released exactly once. Returns whether the connection was replaced.
bool SettleConnection(Pcsc& pcsc, Module1& card, const HeldConnection& held);

}  // namespace telvar
