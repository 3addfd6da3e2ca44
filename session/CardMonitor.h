#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card/CardState.h"
#include "card/Pcsc.h"
#include "session/StatusWatch.h"

namespace telvar {

// What the watcher saw of the PC/SC service, the watched reader and its card.
struct CardSighting {
  enum class State { ServiceDown, NoReader, NoCard, CardIn };
  State state = State::NoCard;
  std::string reader;
  std::vector<std::uint8_t> atr;  // with CardIn
  std::uint32_t events = 0;       // the reader's event count: it moves with each card in or out
  std::uint32_t flags = 0;        // the reader's SCARD_STATE_* flags (in use, exclusive, mute...)
  PcscResult code = 0;            // with ServiceDown: the call's result

  bool operator==(const CardSighting& other) const {
    return state == other.state && reader == other.reader && atr == other.atr &&
           events == other.events && flags == other.flags && code == other.code;
  }
};

// Watches one reader from a thread of its own, on a context of its own, waiting in
// GetStatusChange; each change goes to `report` (on the watcher's thread). Watch and Stop may
// be called from any thread; Run is the thread's body.
class CardWatcher : public StatusWatch {
 public:
  using Report = std::function<void(const CardSighting&)>;

  // `waitMs` bounds each wait, `retryMs` the pause before trying a gone service again.
  CardWatcher(Pcsc& pcsc, Report report, std::uint32_t waitMs = 1000, std::uint32_t retryMs = 500);

  // Follows this reader from now on (an empty name: none); the next wait reports its state anew.
  void Watch(const std::string& reader);
  // One round: establishes the context when there is none, waits once, reports what changed.
  // False once stopping.
  bool Step() override;

 private:
  void Publish(const CardSighting& sighting);

  Report report_;

  std::string reader_;  // under mutex_
  bool fresh_ = true;   // under mutex_; the watched reader changed: forget the known states

  // The watcher thread's own.
  std::uint32_t readerState_ = 0;
  std::uint32_t pnpState_ = 0;
  bool published_ = false;
  CardSighting last_;
};

// What the status bar shows: the state of the reader and card, and the latest notice.
struct StatusLine {
  std::string state;
  std::string notice;
};

// The panel's side of the live session, run on the panel's thread: the status bar's texts, and
// the reconnect after a card came back or the service returned. Nothing is ever resent.
class SessionKeeper {
 public:
  SessionKeeper(Pcsc& pcsc, Module1& card) : pcsc_(pcsc), card_(card) {}

  // The panel's connection now (after start-up or Select Reader): the reader and share mode
  // that a reconnect uses. Without a card handle there is nothing to keep.
  void Adopt();
  // The reader the watcher should follow.
  const std::string& Reader() const { return reader_; }
  // Takes in what the watcher saw; reconnects when the card came back or the service returned.
  StatusLine Apply(const CardSighting& sighting);
  // How many times it has reconnected (each a card reset as far as the card's work goes).
  std::uint64_t Reconnects() const { return reconnects_; }
  // A command met a card that another program had reset, and the connection was reconnected
  // for it: the PINs must be verified again.
  void CardResetByAnotherProgram();
  // The PC/SC service went while the connection was not watched (the reader window was open):
  // its handles are of a service that went, so the next sighting of the card connects afresh.
  // Call after Adopt.
  void ServiceLostMeanwhile();
  // A PIN was verified: a reminder to verify the PINs no longer holds.
  void PinVerified();
  // The latest notice that still holds.
  const std::string& Notice() const { return notice_; }

 private:
  void Recover(const CardSighting& sighting);
  bool ConnectAfresh(std::uint32_t& protocol);
  std::string ShownReader() const;
  std::string CardText(const CardSighting& sighting) const;

  Pcsc& pcsc_;
  Module1& card_;
  std::string reader_;
  bool keep_ = false;  // a connection to keep alive
  std::uint32_t shareMode_ = 0;
  std::uint32_t protocols_ = 0;
  bool cardLost_ = false;
  bool serviceLost_ = false;
  bool seenCard_ = false;
  std::uint32_t events_ = 0;
  std::string notice_;
  std::uint64_t reconnects_ = 0;
};

}  // namespace telvar
