#include "readers/Reselect.h"

namespace telvar {

HeldConnection HoldConnection(Module1& card) {
  HeldConnection held;
  held.context = card.hContext;
  held.card = card.hCard;
  held.readerName = card.ReaderName;
  held.shareMode = card.ShareMode;
  held.activeProtocol = card.ActiveProtocol;
  held.protocolName = card.ProtocolName;
  card.hContext = 0;
  return held;
}

bool SettleConnection(Pcsc& pcsc, Module1& card, const HeldConnection& held) {
  const bool replaced = card.hCard != 0 && card.hCard != held.card;
  if (replaced) {
    // The new connection lives on the context its connect established; the held one is left.
    if (held.context != 0 && held.context != card.hContext) {
      static_cast<void>(pcsc.ReleaseContext(held.context));
    }
    return true;
  }

  // No new connection: whatever context the window holds goes, the held one comes back.
  if (card.hContext != 0 && card.hContext != held.context) {
    static_cast<void>(pcsc.ReleaseContext(card.hContext));
  }
  card.hContext = held.context;
  card.ReaderName = held.readerName;
  if (card.hCard != 0) {
    // Still the held card handle: its connection's values come back with it.
    card.ShareMode = held.shareMode;
    card.ActiveProtocol = held.activeProtocol;
    card.ProtocolName = held.protocolName;
  }
  return false;
}

}  // namespace telvar
