#include "session/CardMonitor.h"

#include <algorithm>
#include <chrono>

#include "card/Connect.h"
#include "card/Conversions.h"
#include "card/PcscConstants.h"
#include "card/PcscErrors.h"

namespace telvar {

namespace {

CardSighting Sighting(const std::string& reader, const ReaderStateQuery& query) {
  CardSighting sighting;
  sighting.reader = reader;
  sighting.events = query.eventState >> 16;
  sighting.flags = query.eventState & 0xFFFFu & ~pcsc::kEventChanged;
  if ((query.eventState & (pcsc::kEventUnknown | pcsc::kEventUnavailable)) != 0) {
    sighting.state = CardSighting::State::NoReader;
    sighting.events = 0;
  } else if ((query.eventState & pcsc::kEventPresent) != 0) {
    sighting.state = CardSighting::State::CardIn;
    sighting.atr = query.atr;
  } else {
    sighting.state = CardSighting::State::NoCard;
  }
  return sighting;
}

CardSighting ServiceDown(const std::string& reader, PcscResult code) {
  CardSighting down;
  down.state = CardSighting::State::ServiceDown;
  down.reader = reader;
  down.code = code;
  return down;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

CardWatcher::CardWatcher(Pcsc& pcsc, Report report, std::uint32_t waitMs, std::uint32_t retryMs)
    : StatusWatch(pcsc, waitMs, retryMs), report_(std::move(report)) {}

void CardWatcher::Watch(const std::string& reader) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    reader_ = reader;
    fresh_ = true;
  }
  wake_.notify_all();
  // Ends a wait on the previous reader; one that starts after this call sees the new name
  // within one wait at the latest.
  CancelWait();
}

bool CardWatcher::Step() {
  std::string reader;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !reader_.empty(); });
    if (stopping_) return false;
    reader = reader_;
    if (fresh_) {
      fresh_ = false;
      readerState_ = 0;
      pnpState_ = 0;
      published_ = false;
    }
  }

  if (Context() == 0) {
    const PcscResult result = Establish();
    if (result != 0) {
      Publish(ServiceDown(reader, result));
      Pause(retryMs_, [this] { return fresh_; });
      return true;
    }
    readerState_ = 0;
    pnpState_ = 0;
    // Stop may have given up on this call meanwhile: no wait that nobody would cancel.
    if (Stopping()) return false;
  }

  std::vector<ReaderStateQuery> queries(2);
  queries[0].reader = reader;
  queries[0].currentState = readerState_;
  queries[1].reader = kPnpNotification;
  queries[1].currentState = pnpState_;
  const PcscResult result = pcsc_.GetStatusChange(Context(), waitMs_, queries);
  if (result == 0) {
    readerState_ = queries[0].eventState & ~pcsc::kEventChanged;
    pnpState_ = queries[1].eventState & ~pcsc::kEventChanged;
    Publish(Sighting(reader, queries[0]));
    return true;
  }
  if (result == pcsc::kTimeout || result == pcsc::kCancelled) return true;
  if (ServiceGone(result)) {
    DropContext();
    Publish(ServiceDown(reader, result));
  } else if (result == pcsc::kUnknownReader) {
    CardSighting gone;
    gone.state = CardSighting::State::NoReader;
    gone.reader = reader;
    Publish(gone);
  }
  Pause(retryMs_, [this] { return fresh_; });
  return true;
}

void CardWatcher::Publish(const CardSighting& sighting) {
  StatusWatch::Publish([&] {
    if (published_ && sighting == last_) return;
    // The service stays gone whichever call tells so next.
    if (published_ && sighting.state == CardSighting::State::ServiceDown &&
        last_.state == CardSighting::State::ServiceDown)
      return;
    published_ = true;
    last_ = sighting;
    report_(sighting);
  });
}

void SessionKeeper::Adopt() {
  reader_ = card_.ReaderName;
  keep_ = card_.hCard != 0;
  // A reconnect asks for what the connect flow asked for: its share mode, T=0 or T=1.
  shareMode_ =
      card_.ShareMode > 0 ? static_cast<std::uint32_t>(card_.ShareMode) : pcsc::kShareShared;
  protocols_ = pcsc::kProtocolT0OrT1;
  cardLost_ = false;
  serviceLost_ = false;
  seenCard_ = false;
  events_ = 0;
  notice_.clear();
}

StatusLine SessionKeeper::Apply(const CardSighting& sighting) {
  if (sighting.state == CardSighting::State::ServiceDown) {
    if (!serviceLost_) {
      serviceLost_ = true;
      seenCard_ = false;
      notice_ = keep_ ? "Waiting for the PC/SC service to reconnect" : "";
    }
    return {"PC/SC service not available", notice_};
  }
  // A late report about the reader watched before the last Adopt.
  if (sighting.reader != reader_) return {"", notice_};

  switch (sighting.state) {
    case CardSighting::State::NoReader:
      if (keep_ && !cardLost_) notice_ = "Reader gone";
      cardLost_ = keep_;
      seenCard_ = false;
      return {ShownReader() + ": reader not available", notice_};
    case CardSighting::State::NoCard:
      if (keep_ && !cardLost_) notice_ = "Card removed";
      cardLost_ = keep_;
      seenCard_ = false;
      return {ShownReader() + ": No card", notice_};
    default:
      break;
  }

  // A card is in. A moved event count means it went out and came back in between.
  const bool swapped = seenCard_ && sighting.events != events_;
  seenCard_ = true;
  events_ = sighting.events;
  if (keep_ && (cardLost_ || serviceLost_ || swapped)) Recover(sighting);
  return {CardText(sighting), notice_};
}

namespace {

const char kCardReset[] = "Card reset: verify the PINs again";
const char kServiceBackCardReset[] =
    "PC/SC service back: reconnected. Card reset: verify the PINs again";
const char kResetByAnotherProgram[] =
    "Another program reset the card: reconnected. Verify the PINs again";

}  // namespace

void SessionKeeper::CardResetByAnotherProgram() {
  notice_ = kResetByAnotherProgram;
}

void SessionKeeper::ServiceLostMeanwhile() {
  if (!keep_) return;
  serviceLost_ = true;
  seenCard_ = false;
  notice_ = "Waiting for the PC/SC service to reconnect";
}

void SessionKeeper::PinVerified() {
  if (notice_ == kCardReset || notice_ == kServiceBackCardReset ||
      notice_ == kResetByAnotherProgram) {
    notice_.clear();
  }
}

void SessionKeeper::Recover(const CardSighting& sighting) {
  std::uint32_t protocol = 0;
  bool connected = false;
  if (!serviceLost_ && card_.hCard != 0) {
    // The handle outlives a pulled card: bring it back to the card now in the reader.
    card_.LastResult =
        pcsc_.Reconnect(card_.hCard, shareMode_, protocols_, pcsc::kLeaveCard, protocol);
    connected = card_.LastResult == 0;
  }
  if (!connected) connected = ConnectAfresh(protocol);
  if (!connected) {
    notice_ = "Reconnect failed: " + PcscErrorText(card_.LastResult);
    return;
  }

  card_.ActiveProtocol = protocol;
  const std::string name = ProtocolDisplayName(protocol);
  if (!name.empty()) card_.ProtocolName = name;
  card_.AtrLength = static_cast<std::uint32_t>(std::min(sighting.atr.size(), kAtrBufferSize));
  std::copy_n(sighting.atr.begin(), card_.AtrLength, card_.AtrBuffer.begin());
  notice_ = serviceLost_ ? kServiceBackCardReset : kCardReset;
  cardLost_ = false;
  serviceLost_ = false;
  ++reconnects_;
}

bool SessionKeeper::ConnectAfresh(std::uint32_t& protocol) {
  // The old card handle is of a card that went, or of a service that went: let it go.
  if (card_.hCard != 0) {
    static_cast<void>(pcsc_.Disconnect(card_.hCard, pcsc::kLeaveCard));
    card_.hCard = 0;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (card_.hContext != 0 && (serviceLost_ || attempt > 0)) {
      // A context of a service that went is unknown to the new one.
      static_cast<void>(pcsc_.ReleaseContext(card_.hContext));
      card_.hContext = 0;
    }
    if (card_.hContext == 0) {
      card_.LastResult = pcsc_.EstablishContext(pcsc::kScopeUser, card_.hContext);
      if (card_.LastResult != 0) {
        card_.hContext = 0;
        return false;
      }
    }
    card_.LastResult =
        pcsc_.Connect(card_.hContext, reader_, shareMode_, protocols_, card_.hCard, protocol);
    if (card_.LastResult == 0) return true;
    card_.hCard = 0;
    if (!ServiceGone(card_.LastResult)) return false;
  }
  return false;
}

// The reader's name as listed may hold any bytes (Latin-1 from a driver, a control character, a
// right-to-left override that would reverse the status bar's text); it is shown with each made
// visible, and connected by its bytes.
std::string SessionKeeper::ShownReader() const {
  return VisibleText(reader_);
}

std::string SessionKeeper::CardText(const CardSighting& sighting) const {
  const std::string atr =
      "ATR " + BytesToHex(sighting.atr.data(), static_cast<std::int32_t>(sighting.atr.size()), 1);
  if (!keep_ || cardLost_ || serviceLost_ || card_.hCard == 0) {
    return ShownReader() + ": card in, not connected, " + Trimmed(atr);
  }
  return ShownReader() + ": card in, " + Trimmed(card_.ProtocolName) + ", " + Trimmed(atr);
}

}  // namespace telvar
