#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card/CardState.h"
#include "card/Command.h"
#include "card/Pcsc.h"

namespace telvar {

// The TELVAR card's five files, 9F 00 to 9F 04, with their sizes.
constexpr int kCardFileCount = 5;
constexpr std::size_t kCardFileSizes[kCardFileCount] = {2250, 512, 256, 64, 2250};
// Bytes per Read Binary or Update Binary, as the card panel sends them at most.
constexpr std::size_t kChunkSize = 250;
// The largest offset READ/UPDATE BINARY can address with P1 below 0x80.
constexpr std::size_t kMaxAddressableSize = 0x8000;

// "9F 03"
std::string CardFileName(int index);

// "status words 98 04 (Access condition not fulfilled ...)" for the command answered, or the
// PC/SC error in words, or an answer without status words.
std::string DescribeFailure(const Response& failure);

// Where a file's size came from.
enum class SizeSource { Card, Table };

// One chunk that went wrong during a whole-file transfer.
struct ChunkFailure {
  // Hold: the card could not be held for the chunk (its transaction was not granted); Select:
  // the file could not be selected inside it.
  enum class Stage { Hold, Select, Read, Write, ReadBack, Compare } stage = Stage::Read;
  std::size_t offset = 0;
  std::size_t length = 0;
  Response cause;              // for every stage but Compare (Hold: only its code)
  std::size_t mismatchAt = 0;  // Compare: the offset of the first byte that differs
};

// What the transfer loop tells its window after each chunk; false stops it (Cancel).
class TransferProgress {
 public:
  virtual ~TransferProgress() = default;
  virtual bool Advance(std::size_t done, std::size_t total) = 0;
};

struct ReadResult {
  int file = 0;
  std::vector<std::uint8_t> bytes;  // only chunks the card answered in full with 90 00
  std::size_t fileSize = 0;
  SizeSource sizeSource = SizeSource::Table;
  bool complete = false;
  bool cancelled = false;
  std::optional<ChunkFailure> failure;
};

// Reads the whole file in chunks of at most kChunkSize bytes, each in a transaction of its own
// with the file selected again inside it (HoldingTheCard), so that another program selecting
// another file between two chunks changes nothing. The size comes from the card when its SELECT
// answer offers a response (9F xx, fetched with GET RESPONSE, bytes 3-4 the file size);
// otherwise from kCardFileSizes. The first chunk that fails ends it.
ReadResult ReadWholeFile(Pcsc& pcsc, Module1& card, int file, TransferProgress& progress);

// The outcome in words: how many bytes, from where the size came, or which chunk failed, why,
// and what to do about it.
std::string ReadReport(const ReadResult& result);

struct RestoreResult {
  int file = 0;
  std::size_t verified = 0;  // bytes written and read back equal, from offset 0 on
  std::size_t total = 0;
  bool complete = false;
  bool cancelled = false;
  std::string refusal;  // nothing was written
  std::optional<ChunkFailure> failure;
};

// Why `size` bytes cannot go to this file from offset 0; empty when they can. Checked against
// the file table, before anything is sent.
std::string RestoreRefusal(int file, std::size_t size);

// "Write 2250 bytes to card file 9F 04 from offset 0000 (the whole file)?"
std::string RestoreQuestion(int file, std::size_t size, const std::string& source);

// Writes `data` from offset 0 in chunks of at most kChunkSize bytes, each read back and compared
// before the next is written. Each chunk's select, write and read-back happen in one
// transaction of their own (HoldingTheCard). Nothing is sent when RestoreRefusal refuses; a card
// that names a smaller size than the data is refused after the first SELECT.
RestoreResult RestoreFile(Pcsc& pcsc, Module1& card, int file,
                          const std::vector<std::uint8_t>& data, TransferProgress& progress);

// Exactly "N bytes written and verified" when complete; otherwise the chunk that failed
// (offset, status words and their meaning) and how many bytes before it are written and
// verified.
std::string RestoreReport(const RestoreResult& result);

// The connected card's ATR, asked from the card; nothing when there is no connection.
std::optional<std::vector<std::uint8_t>> CurrentAtr(Pcsc& pcsc, const Module1& card);

}  // namespace telvar
