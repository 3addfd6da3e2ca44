#pragma once

#include <cstdint>
#include <string>

#include "card/CardState.h"
#include "card/MessageBoxPort.h"
#include "card/Pcsc.h"

namespace telvar {

// What the connect options dialog hands back when it closes (-1 and -1 when not confirmed).
struct ConnectOptions {
  std::int32_t shareMode = -1;
  std::int32_t protocols = -1;
};

// What the connect and disconnect flows need from the reader window.
class ConnectView : public MessageBoxPort {
 public:
  virtual std::string ReaderBoxText() = 0;
  // Shows the connect options dialog modally and returns what it handed back.
  virtual ConnectOptions RunConnectOptionsDialog() = 0;
  // Replaces the whole text of the message area (lines separated by CR LF).
  virtual void SetMessageText(const std::string& text) = 0;
};

// The reason text for a connect result code.
std::string ConnectErrorText(PcscResult code);

// The text for a reader state (enumerated, 0..6) and the name of a connected protocol; the
// protocol name is empty for a value outside the table, which keeps the previous name.
std::string ReaderStateText(std::uint32_t state);
std::string ProtocolDisplayName(std::uint32_t protocol);

// Disconnects the card with this disposition and releases the context, each only when open;
// both handles are 0 afterwards whatever the calls returned.
void CloseConnection(Pcsc& pcsc, Module1& card, std::uint32_t disposition);

void ConnectCard(Pcsc& pcsc, Module1& card, ConnectView& view);
void DisconnectCard(Pcsc& pcsc, Module1& card, ConnectView& view);

}  // namespace telvar
