#include "data/CardData.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "card/Command.h"
#include "card/PcscErrors.h"
#include "card/StatusWords.h"

namespace telvar {

namespace {

std::string Hex2(std::uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[byte >> 4], kDigits[byte & 15]};
}

// "03E8 (1000)"
std::string Offset(std::size_t offset) {
  return Hex2(static_cast<std::uint8_t>(offset >> 8)) + Hex2(static_cast<std::uint8_t>(offset)) +
         " (" + std::to_string(offset) + ")";
}

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

struct Answer {
  CommandFailure status;  // code, length, status words
  Response response;
  bool Ok() const { return response.Ok(); }
  std::string_view Data() const { return response.Data(); }
};

// One command through the command layer.
Answer Exchange(Pcsc& pcsc, Module1& card, const Command& command) {
  Answer answer;
  answer.response = Send(pcsc, card, command);
  answer.status.code = answer.response.code;
  answer.status.received = answer.response.bytes.size();
  answer.status.sw1 = answer.response.Sw1();
  answer.status.sw2 = answer.response.Sw2();
  return answer;
}

std::string FileId(int file) {
  return std::string{static_cast<char>(0x9F), static_cast<char>(file)};
}

struct Selection {
  bool ok = false;
  CommandFailure failure;
  std::size_t size = 0;
  SizeSource source = SizeSource::Table;
};

// SELECT FILE, then the size: from the card when its answer offers a response (9F xx, as
// GSM-style cards answer: GET RESPONSE gives the file size in bytes 3 and 4), otherwise from
// the table. The TELVAR card answers a bare 90 00.
Selection Select(Pcsc& pcsc, Module1& card, int file) {
  Selection selection;
  const Answer answer = Exchange(pcsc, card, SelectFileCommand(FileId(file)));
  selection.size = kCardFileSizes[file];
  if (answer.Ok()) {
    selection.ok = true;
    return selection;
  }
  if (answer.status.HasStatusWords() && answer.status.sw1 == 0x9F) {
    selection.ok = true;
    const Answer response = Exchange(pcsc, card, GetResponseCommand(answer.status.sw2));
    const std::string_view data = response.Data();
    if (response.Ok() && data.size() >= 4) {
      const std::size_t size = static_cast<std::size_t>(static_cast<std::uint8_t>(data[2])) << 8 |
                               static_cast<std::uint8_t>(data[3]);
      if (size > 0 && size <= kMaxAddressableSize) {
        selection.size = size;
        selection.source = SizeSource::Card;
      }
    }
    return selection;
  }
  selection.failure = answer.status;
  return selection;
}

// What the user can do about an access failure on this file.
std::string AccessHint(int file, bool writing, const CommandFailure& failure) {
  if (!failure.HasStatusWords() || failure.sw1 != 0x98 || failure.sw2 != 0x04) return "";
  if (writing && file == 3) return " The card never allows 9F 03 to be written.";
  if (file == 2) return " Verify CHV 2 first.";
  if (file == 1 || (writing && file == 0)) return " Verify CHV 1 first.";
  return "";
}

std::string StageText(const ChunkFailure& failure) {
  switch (failure.stage) {
    case ChunkFailure::Stage::Select:
      return "SELECT FILE failed";
    case ChunkFailure::Stage::Read:
      return "Read Binary of " + Bytes(failure.length) + " failed";
    case ChunkFailure::Stage::Write:
      return "Update Binary of " + Bytes(failure.length) + " failed";
    case ChunkFailure::Stage::ReadBack:
      return "reading back the " + Bytes(failure.length) + " just written failed";
    case ChunkFailure::Stage::Compare:
      break;
  }
  return "the bytes read back differ from the file's, first at offset " +
         Offset(failure.mismatchAt);
}

}  // namespace

std::string CardFileName(int index) {
  return "9F " + Hex2(static_cast<std::uint8_t>(index));
}

std::string DescribeFailure(const CommandFailure& failure) {
  if (failure.code != 0) return "PC/SC error: " + PcscErrorText(failure.code);
  if (failure.received < 2) {
    return "the card's answer of " + Bytes(failure.received) + " holds no status words";
  }
  const std::string meaning = StatusWordMeaning(failure.sw1, failure.sw2);
  return "status words " + Hex2(failure.sw1) + " " + Hex2(failure.sw2) +
         (meaning.empty() ? "" : " (" + meaning + ")");
}

ReadResult ReadWholeFile(Pcsc& pcsc, Module1& card, int file, TransferProgress& progress) {
  ReadResult result;
  result.file = file;
  const Selection selection = Select(pcsc, card, file);
  if (!selection.ok) {
    result.failure = ChunkFailure{ChunkFailure::Stage::Select, 0, 0, selection.failure, 0};
    return result;
  }
  result.fileSize = selection.size;
  result.sizeSource = selection.source;
  result.bytes.reserve(selection.size);
  for (std::size_t offset = 0; offset < selection.size;) {
    const std::size_t length = std::min(kChunkSize, selection.size - offset);
    const Answer answer =
        Exchange(pcsc, card, ReadBinaryCommand(offset, static_cast<std::uint8_t>(length)));
    if (!answer.Ok() || answer.Data().size() != length) {
      CommandFailure cause = answer.status;
      result.failure = ChunkFailure{ChunkFailure::Stage::Read, offset, length, cause, 0};
      return result;
    }
    result.bytes.insert(result.bytes.end(), answer.Data().begin(), answer.Data().end());
    offset += length;
    if (!progress.Advance(offset, selection.size) && offset < selection.size) {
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
  if (failure.stage == ChunkFailure::Stage::Select) {
    return "Selecting " + name + " failed: " + DescribeFailure(failure.cause) +
           ". Nothing was read.";
  }
  return "Reading " + name + " failed at offset " + Offset(failure.offset) + ": " +
         StageText(failure) + ": " + DescribeFailure(failure.cause) + "." +
         AccessHint(result.file, false, failure.cause) + " " + Bytes(result.bytes.size()) +
         " before it were read; nothing from offset " + Offset(failure.offset) + " on.";
}

std::string RestoreRefusal(int file, std::size_t size) {
  const std::string name = CardFileName(file);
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
  result.refusal = RestoreRefusal(file, data.size());
  if (!result.refusal.empty()) return result;
  const Selection selection = Select(pcsc, card, file);
  if (!selection.ok) {
    result.failure = ChunkFailure{ChunkFailure::Stage::Select, 0, 0, selection.failure, 0};
    return result;
  }
  if (data.size() > selection.size) {
    result.refusal = "The file holds " + Bytes(data.size()) + ", more than the " +
                     Bytes(selection.size) + " card file " + CardFileName(file) +
                     " holds by the card's answer. Nothing was written.";
    return result;
  }
  for (std::size_t offset = 0; offset < data.size();) {
    const std::size_t length = std::min(kChunkSize, data.size() - offset);
    const auto chunk = data.begin() + static_cast<std::ptrdiff_t>(offset);
    const Answer written =
        Exchange(pcsc, card,
                 UpdateBinaryCommand(
                     offset, std::string(chunk, chunk + static_cast<std::ptrdiff_t>(length))));
    if (!written.Ok()) {
      result.failure = ChunkFailure{ChunkFailure::Stage::Write, offset, length, written.status, 0};
      return result;
    }
    const Answer read =
        Exchange(pcsc, card, ReadBinaryCommand(offset, static_cast<std::uint8_t>(length)));
    if (!read.Ok() || read.Data().size() != length) {
      result.failure = ChunkFailure{ChunkFailure::Stage::ReadBack, offset, length, read.status, 0};
      return result;
    }
    const std::string_view back = read.Data();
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
  if (failure.stage == ChunkFailure::Stage::Select) {
    return "Selecting " + name + " failed: " + DescribeFailure(failure.cause) +
           ". Nothing was written.";
  }
  std::string text = "Restore into " + name + " failed at offset " + Offset(failure.offset) + ": " +
                     StageText(failure);
  if (failure.stage != ChunkFailure::Stage::Compare) text += ": " + DescribeFailure(failure.cause);
  text += "." + AccessHint(result.file, failure.stage == ChunkFailure::Stage::Write, failure.cause);
  text += " " + Bytes(result.verified) + " before it " + (result.verified == 1 ? "was" : "were") +
          " written and verified; from offset " + Offset(failure.offset) +
          " on, the card file is not known to hold the file's bytes.";
  return text;
}

std::optional<std::vector<std::uint8_t>> CurrentAtr(Pcsc& pcsc, const Module1& card) {
  if (card.hCard == 0) return std::nullopt;
  std::uint32_t state = 0, protocol = 0;
  std::array<std::uint8_t, kAtrBufferSize> atr{};
  std::uint32_t length = static_cast<std::uint32_t>(atr.size());
  if (pcsc.Status(card.hCard, state, protocol, atr.data(), length) != 0) return std::nullopt;
  length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(atr.size()));
  return std::vector<std::uint8_t>(atr.begin(), atr.begin() + length);
}

}  // namespace telvar
