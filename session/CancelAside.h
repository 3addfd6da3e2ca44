#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card/Pcsc.h"

namespace telvar {

// A port for the watchers: Cancel returns at once and cancels from a thread of its own (with a
// service that does not answer, SCardCancel itself waits, and whoever stops a watcher must
// not); every other call passes through. Going, it waits a moment for cancels under way.
class CancelAsidePcsc : public Pcsc {
 public:
  explicit CancelAsidePcsc(Pcsc& inner) : inner_(inner), state_(std::make_shared<State>()) {}
  ~CancelAsidePcsc() override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->done.wait_for(lock, std::chrono::seconds(2), [this] { return state_->pending == 0; });
  }
  CancelAsidePcsc(const CancelAsidePcsc&) = delete;
  CancelAsidePcsc& operator=(const CancelAsidePcsc&) = delete;

  PcscResult Cancel(PcscHandle context) override {
    std::shared_ptr<State> state = state_;
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      ++state->pending;
    }
    Pcsc& inner = inner_;
    std::thread([&inner, context, state] {
      static_cast<void>(inner.Cancel(context));
      const std::lock_guard<std::mutex> lock(state->mutex);
      --state->pending;
      state->done.notify_all();
    }).detach();
    return 0;
  }

  PcscResult EstablishContext(std::uint32_t scope, PcscHandle& context) override {
    return inner_.EstablishContext(scope, context);
  }
  PcscResult ReleaseContext(PcscHandle context) override { return inner_.ReleaseContext(context); }
  PcscResult ListReaders(PcscHandle context, std::string& readerList,
                         std::uint32_t& listLength) override {
    return inner_.ListReaders(context, readerList, listLength);
  }
  PcscResult Connect(PcscHandle context, const std::string& readerName, std::uint32_t shareMode,
                     std::uint32_t preferredProtocols, PcscHandle& card,
                     std::uint32_t& activeProtocol) override {
    return inner_.Connect(context, readerName, shareMode, preferredProtocols, card, activeProtocol);
  }
  PcscResult Disconnect(PcscHandle card, std::uint32_t disposition) override {
    return inner_.Disconnect(card, disposition);
  }
  PcscResult Status(PcscHandle card, std::uint32_t& readerState, std::uint32_t& protocol,
                    std::uint8_t* atr, std::uint32_t& atrLength) override {
    return inner_.Status(card, readerState, protocol, atr, atrLength);
  }
  PcscResult Transmit(PcscHandle card, std::uint32_t protocol, const std::uint8_t* send,
                      std::uint32_t sendLength, std::uint8_t* receive,
                      std::uint32_t& receiveLength) override {
    return inner_.Transmit(card, protocol, send, sendLength, receive, receiveLength);
  }
  PcscResult Control(PcscHandle card, std::uint32_t controlCode, const std::uint8_t* input,
                     std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputSize,
                     std::uint32_t& bytesReturned) override {
    return inner_.Control(card, controlCode, input, inputLength, output, outputSize, bytesReturned);
  }
  PcscResult GetAttrib(PcscHandle card, std::uint32_t attributeId, std::uint8_t* buffer,
                       std::uint32_t& length) override {
    return inner_.GetAttrib(card, attributeId, buffer, length);
  }
  PcscResult GetStatusChange(PcscHandle context, std::uint32_t timeoutMs,
                             std::vector<ReaderStateQuery>& readers) override {
    return inner_.GetStatusChange(context, timeoutMs, readers);
  }
  PcscResult Reconnect(PcscHandle card, std::uint32_t shareMode, std::uint32_t preferredProtocols,
                       std::uint32_t initialization, std::uint32_t& activeProtocol) override {
    return inner_.Reconnect(card, shareMode, preferredProtocols, initialization, activeProtocol);
  }
  PcscResult BeginTransaction(PcscHandle card) override { return inner_.BeginTransaction(card); }
  PcscResult EndTransaction(PcscHandle card, std::uint32_t disposition) override {
    return inner_.EndTransaction(card, disposition);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
  };
  Pcsc& inner_;
  std::shared_ptr<State> state_;
};

}  // namespace telvar
