// The pcsc-lite reader driver (IFD handler) of the virtual TELVAR reader. It only translates
// between pcscd's C entry points and VirtualReader; every exception stops at this boundary,
// and output lengths are zeroed on the error paths where pcscd reads nothing back.

// pcsc-lite's driver header declares the entry points without C linkage of its own.
extern "C" {
#include <ifdhandler.h>
}
#include <debuglog.h>
#include <dlfcn.h>
#include <reader.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "sim/VirtualReader.h"

#define TELVAR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using telvar::sim::Bytes;
using telvar::sim::Outcome;
using telvar::sim::ReaderConfig;
using telvar::sim::VirtualReader;

constexpr UCHAR kMaxReaders = 16;

// Guards the table only: each reader locks itself, so that a slow card on one reader never
// holds up another (the driver tells pcscd that it is thread safe).
std::mutex gReadersMutex;
std::map<DWORD, std::shared_ptr<VirtualReader>> gReaders;

DWORD ReaderIndex(DWORD lun) {
  return lun >> 16;
}

std::shared_ptr<VirtualReader> Find(DWORD lun) {
  const std::lock_guard<std::mutex> lock(gReadersMutex);
  const auto it = gReaders.find(ReaderIndex(lun));
  return it == gReaders.end() ? nullptr : it->second;
}

// pcscd offers its drivers its log function; loaded anywhere else, the driver writes to stderr.
void Log(const std::string& text) {
  using LogMessage = decltype(&log_msg);
  static const auto logMessage = reinterpret_cast<LogMessage>(::dlsym(RTLD_DEFAULT, "log_msg"));
  if (logMessage != nullptr) {
    logMessage(PCSC_LOG_ERROR, "%s", text.c_str());
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

RESPONSECODE ToResponse(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return IFD_SUCCESS;
    case Outcome::NoCard:
      return IFD_ICC_NOT_PRESENT;
    case Outcome::NotSupported:
      return IFD_ERROR_NOT_SUPPORTED;
    case Outcome::UnknownTag:
      return IFD_ERROR_TAG;
    case Outcome::BufferTooSmall:
      return IFD_ERROR_INSUFFICIENT_BUFFER;
    case Outcome::Failed:
      break;
  }
  return IFD_COMMUNICATION_ERROR;
}

// Runs one entry point's body; an exception becomes a communication error.
template <typename Body>
RESPONSECODE Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

RESPONSECODE OpenReader(DWORD lun, const char* deviceName) {
  if (deviceName == nullptr) return IFD_COMMUNICATION_ERROR;
  const auto text = telvar::sim::ReadWholeFile(deviceName);
  if (!text) return IFD_COMMUNICATION_ERROR;
  const auto config = ReaderConfig::Parse(*text);
  if (!config) return IFD_COMMUNICATION_ERROR;
  auto reader = std::make_shared<VirtualReader>(*config, Log);
  const std::lock_guard<std::mutex> lock(gReadersMutex);
  gReaders[ReaderIndex(lun)] = std::move(reader);
  return IFD_SUCCESS;
}

RESPONSECODE CopyOut(const Bytes& value, PUCHAR out, DWORD room, DWORD* length) {
  if (value.size() > room) {
    *length = 0;
    return IFD_ERROR_INSUFFICIENT_BUFFER;
  }
  if (!value.empty()) std::memcpy(out, value.data(), value.size());
  *length = static_cast<DWORD>(value.size());
  return IFD_SUCCESS;
}

}  // namespace

TELVAR_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  return Guarded([&] { return OpenReader(Lun, DeviceName); });
}

TELVAR_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
  // The reader needs its settings file; a channel number alone cannot name one.
  (void)Lun, (void)Channel;
  return IFD_COMMUNICATION_ERROR;
}

TELVAR_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  return Guarded([&] {
    const std::lock_guard<std::mutex> lock(gReadersMutex);
    gReaders.erase(ReaderIndex(Lun));
    return IFD_SUCCESS;
  });
}

TELVAR_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  if (Length == nullptr) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *Length;
  // For a tag the driver does not answer, pcscd answers the reader's names itself, within the
  // length as it came; on every other error it reads nothing back.
  const RESPONSECODE response = [&]() -> RESPONSECODE {
    if (Value == nullptr) return IFD_COMMUNICATION_ERROR;
    return Guarded([&]() -> RESPONSECODE {
      auto single = [&](UCHAR v) { return CopyOut(Bytes{v}, Value, room, Length); };
      switch (Tag) {
        case TAG_IFD_SIMULTANEOUS_ACCESS:
          return single(kMaxReaders);
        case TAG_IFD_THREAD_SAFE:
          return single(1);
        case TAG_IFD_SLOTS_NUMBER:
          return single(1);
        case TAG_IFD_SLOT_THREAD_SAFE:
          return single(0);
        default:
          break;
      }
      const auto reader = Find(Lun);
      if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
      // PC/SC's tags are 32 bits; pcsc-lite's DWORD may be wider, and a wider one is no tag.
      if (Tag > std::numeric_limits<std::uint32_t>::max()) return IFD_ERROR_TAG;
      Bytes value;
      const Outcome outcome = reader->GetAttribute(static_cast<std::uint32_t>(Tag), value);
      if (outcome != Outcome::Ok) return ToResponse(outcome);
      return CopyOut(value, Value, room, Length);
    });
  }();
  if (response == IFD_ERROR_TAG) {
    *Length = room;
  } else if (response != IFD_SUCCESS) {
    *Length = 0;
  }
  return response;
}

TELVAR_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
  (void)Lun, (void)Tag, (void)Length, (void)Value;
  return IFD_NOT_SUPPORTED;
}

TELVAR_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags,
                                                     UCHAR PTS1, UCHAR PTS2, UCHAR PTS3) {
  (void)Flags, (void)PTS1, (void)PTS2, (void)PTS3;
  return Guarded([&]() -> RESPONSECODE {
    const auto reader = Find(Lun);
    if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
    const DWORD own = reader->Protocol() == 0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
    return Protocol == own ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
  });
}

TELVAR_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  if (AtrLength == nullptr) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *AtrLength;
  *AtrLength = 0;
  return Guarded([&]() -> RESPONSECODE {
    const auto reader = Find(Lun);
    if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
    if (Action == IFD_POWER_DOWN) {
      reader->PowerDown();
      return IFD_SUCCESS;
    }
    if (Action != IFD_POWER_UP && Action != IFD_RESET) return IFD_NOT_SUPPORTED;
    if (Atr == nullptr) return IFD_COMMUNICATION_ERROR;
    Bytes atr;
    const Outcome outcome = reader->PowerUp(atr);
    if (outcome != Outcome::Ok) return IFD_ERROR_POWER_ACTION;
    return CopyOut(atr, Atr, room, AtrLength);
  });
}

TELVAR_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                                             DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                             PSCARD_IO_HEADER RecvPci) {
  (void)SendPci;
  if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *RxLength;
  *RxLength = 0;
  if (TxBuffer == nullptr || RxBuffer == nullptr) return IFD_COMMUNICATION_ERROR;
  return Guarded([&]() -> RESPONSECODE {
    const auto reader = Find(Lun);
    if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
    Bytes answer;
    const Outcome outcome = reader->Transmit(Bytes(TxBuffer, TxBuffer + TxLength), answer);
    if (outcome != Outcome::Ok) return ToResponse(outcome);
    if (RecvPci != nullptr) RecvPci->Protocol = reader->Protocol();
    return CopyOut(answer, RxBuffer, room, RxLength);
  });
}

TELVAR_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer,
                                       DWORD TxLength, PUCHAR RxBuffer, DWORD RxLength,
                                       LPDWORD pdwBytesReturned) {
  (void)TxBuffer, (void)TxLength;
  if (pdwBytesReturned == nullptr) return IFD_COMMUNICATION_ERROR;
  *pdwBytesReturned = 0;
  return Guarded([&]() -> RESPONSECODE {
    const auto reader = Find(Lun);
    if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
    Bytes answer;
    const Outcome outcome =
        reader->Control(static_cast<std::uint32_t>(dwControlCode), RxLength, answer);
    if (outcome != Outcome::Ok) return ToResponse(outcome);
    if (RxBuffer == nullptr) return IFD_COMMUNICATION_ERROR;
    return CopyOut(answer, RxBuffer, RxLength, pdwBytesReturned);
  });
}

TELVAR_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
  return Guarded([&]() -> RESPONSECODE {
    const auto reader = Find(Lun);
    if (reader == nullptr) return IFD_NO_SUCH_DEVICE;
    return reader->CardPresent() ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
  });
}
