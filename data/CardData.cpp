/*
 * Reads a whole TELVAR card file, or writes one back, chunk by chunk, and turns the outcomes into
 * sentences for the user. Each chunk runs inside its own HoldingTheCard call, which selects the
 * file before the work, and the first chunk may also ask the card for the file's size. A failure
 * is captured as a ChunkFailure with the stage, offset, length and the card's response. ReadReport
 * and RestoreReport turn that into text, adding an access hint where status words 98 04 call for a
 * CHV to be verified. A restore writes each chunk, reads it back and compares it before moving on,
 * so verified counts only bytes known to match.
 */
#include "data/CardData.h"

#include <algorithm>
#include <array>

#include "card/Command.h"
#include "card/Conversions.h"
#include "card/PcscErrors.h"
#include "card/StatusWords.h"

namespace telvar {

namespace {

// "03E8 (1000)"
std::string Offset(std::size_t offset) {
  return HexDigits(offset, 4) + " (" + std::to_string(offset) + ")";
}

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The two bytes 9F and the file index form the identifier that HoldingTheCard selects.
std::string FileId(int file) {
  return std::string{static_cast<char>(0x9F), static_cast<char>(file)};
}

// The file's size: from the card when its SELECT answer offers a response (9F xx, as GSM-style
// cards answer: GET RESPONSE gives the file size in bytes 3 and 4), otherwise from the table.
// The TELVAR card answers a bare 90 00. Sent inside the hold of the select.
void AskSize(Pcsc& pcsc, Module1& card, const Response& selected, std::size_t& size,
             SizeSource& source) {
  // Any answer other than 9F leaves size and source as the caller set them.
  if (selected.Sw1() != 0x9F) return;
  const Response response = Send(pcsc, card, GetResponseCommand(selected.Sw2()));
  const std::string_view data = response.Data();
  if (!response.Ok() || data.size() < 4) return;
  // Bytes 3 and 4 of the response form a big-endian size, so 03 E8 gives 1000. Zero and sizes
  // above kMaxAddressableSize are ignored, and the table's size stays.
  const std::size_t named = static_cast<std::size_t>(static_cast<std::uint8_t>(data[2])) << 8 |
                            static_cast<std::uint8_t>(data[3]);
  if (named > 0 && named <= kMaxAddressableSize) {
    size = named;
    source = SizeSource::Card;
  }
}

// Why a chunk's hold did not run its work; nothing when it did.
std::optional<ChunkFailure> HoldFailure(const CardHold& hold, std::size_t offset,
                                        std::size_t length) {
  // A failed hold is either the hold itself, with its PC/SC code in begun, or the select, whose
  // response becomes the cause; mismatchAt stays 0.
  if (hold.worked) return std::nullopt;
  ChunkFailure failure{ChunkFailure::Stage::Select, offset, length, {}, 0};
  if (hold.begun != 0) {
    failure.stage = ChunkFailure::Stage::Hold;
    failure.cause.sent = true;
    failure.cause.code = hold.begun;
  } else {
    failure.cause = *hold.selected;
  }
  return failure;
}

// What the user can do about an access failure on this file.
std::string AccessHint(int file, bool writing, const Response& failure) {
  // Hints are given only for 98 04. File 3 is refused for writing whatever was verified, file 2
  // needs CHV 2, and file 1 (always) and file 0 (for writing) need CHV 1.
  if (!failure.Answered() || failure.Sw1() != 0x98 || failure.Sw2() != 0x04) return "";
  if (writing && file == 3) return " The card never allows 9F 03 to be written.";
  if (file == 2) return " Verify CHV 2 first.";
  if (file == 1 || (writing && file == 0)) return " Verify CHV 1 first.";
  return "";
}

// The failure in words; where a hint names what to do for this file, the words' meaning leaves
// it to the hint.
std::string Described(const Response& failure, const std::string& hint) {
  if (hint.empty()) return DescribeFailure(failure);
  return "status words " + HexDigits(failure.Sw1(), 2) + " " + HexDigits(failure.Sw2(), 2) +
         " (Access condition not fulfilled)";
}

std::string StageText(const ChunkFailure& failure) {
  switch (failure.stage) {
    case ChunkFailure::Stage::Hold:
      return "the card could not be held for this program";
    case ChunkFailure::Stage::Select:
      return "selecting the file again failed";
    case ChunkFailure::Stage::Read:
      return "Read Binary of " + Bytes(failure.length) + " failed";
    case ChunkFailure::Stage::Write:
      return "Update Binary of " + Bytes(failure.length) + " failed";
    case ChunkFailure::Stage::ReadBack:
      return "reading back the " + Bytes(failure.length) + " just written failed";
    // Compare leaves the switch and reaches the final return, which names the first differing
    // offset.
    case ChunkFailure::Stage::Compare:
      break;
  }
  return "the bytes read back differ from the file's, first at offset " +
         Offset(failure.mismatchAt);
}

// A chunk that failed before anything of it reached the card, at the start of the transfer.
bool NothingReached(const ChunkFailure& failure) {
  // Only a hold or select failure on the first chunk counts; any later failure comes after earlier
  // chunks were read or written.
  return failure.offset == 0 && (failure.stage == ChunkFailure::Stage::Hold ||
                                 failure.stage == ChunkFailure::Stage::Select);
}

// How a report of NothingReached begins.
std::string Before(const ChunkFailure& failure) {
  return failure.stage == ChunkFailure::Stage::Hold ? "Holding the card for " : "Selecting ";
}

}  // namespace

std::string CardFileName(int index) {
  return "9F " + HexDigits(static_cast<std::uint8_t>(index), 2);
}

std::string DescribeFailure(const Response& failure) {
  // A PC/SC code takes precedence over any bytes. Next comes an answer too short for status words,
  // and only then the card's status words with their meaning, when one is known.
  if (failure.code != 0) return "PC/SC error: " + PcscErrorText(failure.code);
  if (!failure.Answered()) {
    return "the card's answer of " + Bytes(failure.bytes.size()) + " holds no status words";
  }
  const std::string meaning = failure.Meaning();
  return "status words " + HexDigits(failure.Sw1(), 2) + " " + HexDigits(failure.Sw2(), 2) +
         (meaning.empty() ? "" : " (" + meaning + ")");
}

ReadResult ReadWholeFile(Pcsc& pcsc, Module1& card, int file, TransferProgress& progress) {
  ReadResult result;
  result.file = file;
  // The table's size is a first value, which AskSize may replace with the card's during the first
  // chunk's hold.
  result.fileSize = kCardFileSizes[file];
  for (std::size_t offset = 0; offset < result.fileSize;) {
    std::size_t length = 0;
    Response read;
    // Each chunk takes and releases its own hold and selects the file again. The length is
    // computed inside the hold, after the first chunk may have changed fileSize.
    const CardHold hold = HoldingTheCard(pcsc, card, FileId(file), [&](const CardHold& held) {
      if (offset == 0) AskSize(pcsc, card, *held.selected, result.fileSize, result.sizeSource);
      // The last chunk is only what remains, so offset lands exactly on fileSize.
      length = std::min(kChunkSize, result.fileSize - offset);
      read = Send(pcsc, card, ReadBinaryCommand(offset, static_cast<std::uint8_t>(length)));
    });
    if (const auto failed = HoldFailure(hold, offset, length)) {
      result.failure = failed;
      return result;
    }
    // A short answer counts as a failure, so a bare 90 00 is never taken for data.
    if (!read.Ok() || read.Data().size() != length) {
      result.failure = ChunkFailure{ChunkFailure::Stage::Read, offset, length, read, 0};
      return result;
    }
    result.bytes.insert(result.bytes.end(), read.Data().begin(), read.Data().end());
    offset += length;
    // A cancel is honoured only while bytes remain; a cancel on the last chunk still completes the
    // read.
    if (!progress.Advance(offset, result.fileSize) && offset < result.fileSize) {
      result.cancelled = true;
      return result;
    }
  }
  result.complete = true;
  return result;
}

std::string ReadReport(const ReadResult& result) {
  const std::string name = CardFileName(result.file);
  if (result.complete) {
    return "Read all " + Bytes(result.bytes.size()) + " of " + name + " (its size " +
           (result.sizeSource == SizeSource::Card ? "as the card gave it"
                                                  : "from the TELVAR file table") +
           ").";
  }
  if (result.cancelled) {
    return "Read All of " + name + " cancelled after " + std::to_string(result.bytes.size()) +
           " of " + Bytes(result.fileSize) + ". Only the bytes shown were read.";
  }
  if (!result.failure) return "Nothing was read.";
  const ChunkFailure& failure = *result.failure;
  if (NothingReached(failure)) {
    return Before(failure) + name + " failed: " + DescribeFailure(failure.cause) +
           ". Nothing was read.";
  }
  const std::string hint = AccessHint(result.file, false, failure.cause);
  // The report says how much was read before the failing offset and that nothing from that offset
  // on was read.
  return "Reading " + name + " failed at offset " + Offset(failure.offset) + ": " +
         StageText(failure) + ": " + Described(failure.cause, hint) + "." + hint + " " +
         Bytes(result.bytes.size()) + " before it were read; nothing from offset " +
         Offset(failure.offset) + " on.";
}

std::string RestoreRefusal(int file, std::size_t size) {
  const std::string name = CardFileName(file);
  // Size 0 and oversized data are refused before any contact with the card; an empty string means
  // the restore may go ahead.
  if (size == 0) return "The file is empty: there is nothing to restore. Nothing was sent.";
  if (size > kCardFileSizes[file]) {
    return "The file holds " + Bytes(size) + ", more than the " + Bytes(kCardFileSizes[file]) +
           " of card file " + name + ". Nothing was sent.";
  }
  return "";
}

std::string RestoreQuestion(int file, std::size_t size, const std::string& source) {
  std::string text = "Write " + Bytes(size) + " from " + source + " to card file " +
                     CardFileName(file) + ", from offset 0000 to offset " +
                     Offset(size - 1).substr(0, 4) + "?";
  if (size < kCardFileSizes[file]) {
    text += " The card file's last " + Bytes(kCardFileSizes[file] - size) + " stay as they are.";
  }
  return text + " Every chunk is read back and compared.";
}

RestoreResult RestoreFile(Pcsc& pcsc, Module1& card, int file,
                          const std::vector<std::uint8_t>& data, TransferProgress& progress) {
  RestoreResult result;
  result.file = file;
  result.total = data.size();
  // The table check comes first; the card's own size is checked again inside the first chunk's
  // hold.
  result.refusal = RestoreRefusal(file, data.size());
  if (!result.refusal.empty()) return result;
  for (std::size_t offset = 0; offset < data.size();) {
    const std::size_t length = std::min(kChunkSize, data.size() - offset);
    const auto chunk = data.begin() + static_cast<std::ptrdiff_t>(offset);
    std::optional<std::size_t> smallerOnTheCard;
    Response written, read;
    const CardHold hold = HoldingTheCard(pcsc, card, FileId(file), [&](const CardHold& held) {
      // Only the first chunk consults the card's size. When the data is larger, the lambda returns
      // before any write, so nothing reaches the file.
      if (offset == 0) {
        std::size_t size = kCardFileSizes[file];
        SizeSource source = SizeSource::Table;
        AskSize(pcsc, card, *held.selected, size, source);
        if (data.size() > size) {
          smallerOnTheCard = size;
          return;
        }
      }
      written = Send(pcsc, card,
                     UpdateBinaryCommand(
                         offset, std::string(chunk, chunk + static_cast<std::ptrdiff_t>(length))));
      // The chunk is read back only after a successful write, so read stays empty when the write
      // failed.
      if (written.Ok()) {
        read = Send(pcsc, card, ReadBinaryCommand(offset, static_cast<std::uint8_t>(length)));
      }
    });
    // The checks run in the order the lambda's steps happened: hold or select, size refusal,
    // write, read back, compare.
    if (const auto failed = HoldFailure(hold, offset, length)) {
      result.failure = failed;
      return result;
    }
    if (smallerOnTheCard) {
      result.refusal = "The file holds " + Bytes(data.size()) + ", more than the " +
                       Bytes(*smallerOnTheCard) + " card file " + CardFileName(file) +
                       " holds by the card's answer. Nothing was written.";
      return result;
    }
    if (!written.Ok()) {
      result.failure = ChunkFailure{ChunkFailure::Stage::Write, offset, length, written, 0};
      return result;
    }
    // The length matters: a bare 90 00 would otherwise be compared as if it held the chunk.
    if (!read.Ok() || read.Data().size() != length) {
      result.failure = ChunkFailure{ChunkFailure::Stage::ReadBack, offset, length, read, 0};
      return result;
    }
    const std::string_view back = read.Data();
    // mismatch walks the bytes read back against the chunk. For a chunk at offset 0x40 that
    // differs at its fourth byte, mismatchAt is 0x43.
    const auto [cardByte, fileByte] =
        std::mismatch(back.begin(), back.end(), chunk,
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    if (cardByte != back.end()) {
      result.failure = ChunkFailure{ChunkFailure::Stage::Compare,
                                    offset,
                                    length,
                                    {},
                                    offset + static_cast<std::size_t>(cardByte - back.begin())};
      return result;
    }
    offset += length;
    // verified advances only after a chunk compares equal, so it counts exactly the bytes known to
    // be on the card.
    result.verified = offset;
    if (!progress.Advance(offset, data.size()) && offset < data.size()) {
      result.cancelled = true;
      return result;
    }
  }
  result.complete = true;
  return result;
}

std::string RestoreReport(const RestoreResult& result) {
  // A refusal, whether from the table check or from the card's size, is reported as it stands.
  if (!result.refusal.empty()) return result.refusal;
  if (result.complete) return std::to_string(result.verified) + " bytes written and verified";
  const std::string name = CardFileName(result.file);
  if (result.cancelled) {
    return "Restore into " + name + " cancelled: " + std::to_string(result.verified) + " of " +
           Bytes(result.total) + " written and verified; from offset " + Offset(result.verified) +
           " on, the card file was not written.";
  }
  if (!result.failure) return "Nothing was written.";
  const ChunkFailure& failure = *result.failure;
  if (NothingReached(failure)) {
    return Before(failure) + name + " failed: " + DescribeFailure(failure.cause) +
           ". Nothing was written.";
  }
  // The write hint applies only when the Update Binary itself was refused; a failing read-back
  // gets the hints for reading.
  const std::string hint =
      AccessHint(result.file, failure.stage == ChunkFailure::Stage::Write, failure.cause);
  std::string text = "Restore into " + name + " failed at offset " + Offset(failure.offset) + ": " +
                     StageText(failure);
  // A compare failure has no card response to describe, and StageText already gives the offset.
  if (failure.stage != ChunkFailure::Stage::Compare) {
    text += ": " + Described(failure.cause, hint);
  }
  text += "." + hint;
  text += " " + Bytes(result.verified) + " before it " + (result.verified == 1 ? "was" : "were") +
          " written and verified; from offset " + Offset(failure.offset) +
          " on, the card file is not known to hold the file's bytes.";
  return text;
}

std::optional<std::vector<std::uint8_t>> CurrentAtr(Pcsc& pcsc, const Module1& card) {
  // Without a connection handle there is no ATR to ask for.
  if (card.hCard == 0) return std::nullopt;
  std::uint32_t state = 0, protocol = 0;
  std::array<std::uint8_t, kAtrBufferSize> atr{};
  std::uint32_t length = static_cast<std::uint32_t>(atr.size());
  if (pcsc.Status(card.hCard, state, protocol, atr.data(), length) != 0) return std::nullopt;
  // Status reports the ATR length in length, and clamping it to the buffer's size keeps the copy
  // within the array.
  length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(atr.size()));
  return std::vector<std::uint8_t>(atr.begin(), atr.begin() + length);
}

}  // namespace telvar
