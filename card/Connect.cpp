#include "card/Connect.h"

#include "card/Conversions.h"
#include "card/PcscConstants.h"

namespace telvar {

void CloseConnection(Pcsc& pcsc, Module1& card, std::uint32_t disposition) {
  if (card.hCard != 0) {
    card.LastResult = pcsc.Disconnect(card.hCard, disposition);
    card.hCard = 0;
  }
  if (card.hContext != 0) {
    card.LastResult = pcsc.ReleaseContext(card.hContext);
    card.hContext = 0;
  }
}

std::string ConnectErrorText(PcscResult code) {
  switch (code) {
    case pcsc::kStateFlagUnavailable:
      return "Card Unavailable";
    case pcsc::kStateFlagEmpty:
      return "Empty";
    case pcsc::kRemovedCard:
      return "CardRemoved";
    case pcsc::kSharingViolation:
      return "Scard Sharing Violation";
    case pcsc::kNotReady:
      return "Scard not ready";
    case pcsc::kProtocolMismatch:
      return "Protocol Mismatch";
    case pcsc::kInvalidParameter:
      return "Invalid Parameter was passed";
    default:
      return "SCardConnectReturnCode : " + HexNumber(code);
  }
}

std::string ReaderStateText(std::uint32_t state) {
  switch (state) {
    case pcsc::kStateAbsent:
      return "No card is currently inserted.";
    case pcsc::kStatePresent:
      return "A card is inserted.";
    case pcsc::kStateSwallowed:
      return "A card is inserted and the reader is swallowed.";
    case pcsc::kStatePowered:
      return "The card is powered but the reader.";
    case pcsc::kStateNegotiable:
      return "A card is inserted and awaits protocol negotiation.";
    case pcsc::kStateSpecific:
      return "A card is inserted and a protocol has been selected.";
    default:
      return "Status: " + std::to_string(state);
  }
}

std::string ProtocolDisplayName(std::uint32_t protocol) {
  switch (protocol) {
    case pcsc::kProtocolUndefined:
      return "Undefined";
    case pcsc::kProtocolT0:
      return "T=0 ";
    case pcsc::kProtocolT1:
      return "T=1 ";
    case pcsc::kProtocolRaw:
      return "Raw ";
    case pcsc::kProtocolDefault:
      return "Default ";
    default:
      return "";
  }
}

void ConnectCard(Pcsc& pcsc, Module1& card, ConnectView& view) {
  card.LastResult = 0;
  card.ReaderName = view.ReaderBoxText();
  if (card.ReaderName.empty()) {
    view.ShowMessage("Please select a reader", MessageIcon::None);
    return;
  }

  // Whatever the dialog hands back, connect shared with T=0 or T=1. The record keeps the open
  // connection's values until the new connect has succeeded: a failed attempt must leave the
  // working connection usable, and Transmit reads ActiveProtocol.
  static_cast<void>(view.RunConnectOptionsDialog());
  const auto shareMode = static_cast<std::int32_t>(pcsc::kShareShared);
  const std::uint32_t preferredProtocols = pcsc::kProtocolT0OrT1;

  // The new context and card handle are made beside the open ones. Only a successful connect
  // replaces (and releases) them; a failed attempt releases just what it created, so an unknown
  // reader name or a sharing violation does not cost the user the connection already open.
  PcscHandle newContext = 0;
  card.LastResult = pcsc.EstablishContext(pcsc::kScopeUser, newContext);
  if (card.LastResult != 0) {
    view.SetMessageText(std::string("Cannot establish connection") + kCrLf +
                        "ReturnCode(ESTACON):  " + HexNumber(card.LastResult));
    return;
  }

  PcscHandle newCard = 0;
  std::uint32_t connectedProtocol = 0;
  card.LastResult = pcsc.Connect(newContext, card.ReaderName, static_cast<std::uint32_t>(shareMode),
                                 preferredProtocols, newCard, connectedProtocol);
  if (card.LastResult != 0) {
    // LastResult keeps the connect's code for the messages below, not the release's.
    static_cast<void>(pcsc.ReleaseContext(newContext));
    if (card.LastResult == pcsc::kUnknownReader) {
      view.ShowMessage(std::string("Invalid Reader Name") + kCrLf + "Please enter the" +
                           "reader name correctly or select from the list",
                       MessageIcon::Information);
      return;
    }
    view.SetMessageText("Please ensure Simcard is inserted the correct way CardConnect: " +
                        ConnectErrorText(card.LastResult));
    return;
  }

  // Connected: now the previous connection goes, or every click would leak a card handle and a
  // context until the service's per-reader limit stops all connecting.
  CloseConnection(pcsc, card, pcsc::kLeaveCard);
  card.hContext = newContext;
  card.hCard = newCard;
  card.ShareMode = shareMode;
  card.ActiveProtocol = preferredProtocols;

  std::uint32_t readerState = 0;
  card.AtrLength = 255;
  card.LastResult = pcsc.Status(card.hCard, readerState, card.ActiveProtocol, card.AtrBuffer.data(),
                                card.AtrLength);
  if (card.AtrLength > card.AtrBuffer.size()) {
    card.AtrLength = static_cast<std::uint32_t>(card.AtrBuffer.size());
  }

  card.ReportText = ReaderStateText(readerState) + kCrLf + "ATR: " +
                    BytesToHex(card.AtrBuffer.data(), static_cast<std::int32_t>(card.AtrLength), 1);
  const std::string name = ProtocolDisplayName(connectedProtocol);
  if (!name.empty()) card.ProtocolName = name;
  card.ActiveProtocol = connectedProtocol;
  card.ReportText += "Active Protocol  : " + card.ProtocolName;
  view.SetMessageText(card.ReportText);
}

void DisconnectCard(Pcsc& pcsc, Module1& card, ConnectView& view) {
  view.SetMessageText("");
  if (card.hCard != 0) {
    card.LastResult = pcsc.Disconnect(card.hCard, pcsc::kLeaveCard);
    card.hCard = 0;
  }
}

}  // namespace telvar
