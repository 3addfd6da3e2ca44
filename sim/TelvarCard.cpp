/*
 * Simulates a memory card that answers command APDUs. Process checks the header and passes each
 * instruction to a handler that reads or writes one of five byte files, or checks, changes,
 * disables or unblocks one of two PINs. The handlers share the selected file, the granted flags
 * and the try counters, and each change to lasting state sets memoryChanged_, which a caller
 * collects with TakeMemoryChanged to know when to save. SaveImage and LoadImage turn that state
 * into line-based hex text and back. The free helpers write such text through a temporary file
 * renamed into place, read it back, and remove temporaries left by writers that are gone.
 */
#include "sim/TelvarCard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace telvar::sim {

namespace {

// Lengths of files 0 to 4 in order; RestoreFactoryContent sizes each file from this table, and
// LoadImage rejects a file line whose byte count differs.
const std::size_t kFileSizes[TelvarCard::kFileCount] = {2250, 512, 256, 64, 2250};
// Must be the first line of an image; LoadImage refuses text that does not start with exactly this
// line.
const char kImageMagic[] = "TELVAR-CARD-IMAGE 1";

// Builds a two-byte status answer, SW1 first.
Bytes Sw(std::uint8_t sw1, std::uint8_t sw2) {
  return {sw1, sw2};
}
const Bytes kOk = Sw(0x90, 0x00);
const Bytes kWrongLength = Sw(0x67, 0x00);
const Bytes kWrongParameters = Sw(0x6B, 0x00);
const Bytes kAccessDenied = Sw(0x98, 0x04);
const Bytes kBlocked = Sw(0x98, 0x40);
const Bytes kContradiction = Sw(0x98, 0x08);
const Bytes kNoFileSelected = Sw(0x94, 0x00);
const Bytes kFileNotFound = Sw(0x94, 0x04);

// Copies the characters of text into file from offset on; at() throws std::out_of_range if the
// text runs past the end, so factory text must fit its file.
void PutText(Bytes& file, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    file.at(offset + i) = static_cast<std::uint8_t>(text[i]);
}

// Copies the 8 bytes starting at offset; at() throws if fewer remain, so callers check lengths
// first (Process requires 8 or 16 data bytes, LoadImage requires 8).
PinBlock BlockAt(const Bytes& data, std::size_t offset) {
  PinBlock block{};
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = data.at(offset + i);
  return block;
}

// Uppercase hex, two digits per byte, high nibble first: byte 0x9F becomes "9F".
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Parses pairs of hex digits into bytes; an odd length or a pair sscanf cannot read gives nullopt,
// and an empty string gives an empty vector.
std::optional<Bytes> FromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2X", &value) != 1) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

}  // namespace

// Puts the PIN's characters at the front of an 8-byte block padded with 0xFF, dropping any past
// the eighth: "1234" gives '1' '2' '3' '4' FF FF FF FF.
PinBlock MakePinBlock(const std::string& pin) {
  PinBlock block;
  block.fill(0xFF);
  for (std::size_t i = 0; i < pin.size() && i < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>(pin[i]);
  }
  return block;
}

TelvarCard::TelvarCard() {
  RestoreFactoryContent();
}

// Zero-fills each file to its fixed size, writes the factory text, makes file 4 all 0xFF, and
// resets both PINs and PUKs to full tries with PIN 1 enabled; memoryChanged_ is set so that the
// restored content gets saved.
void TelvarCard::RestoreFactoryContent() {
  for (int i = 0; i < kFileCount; ++i) files_[i].assign(kFileSizes[i], 0x00);
  PutText(files_[0], 1, "Welcome to your TELVAR card. This is file 9F 00.");
  PutText(files_[3], 0, "6200481537");
  PutText(files_[3], 16, "2007-04-24");
  files_[4].assign(kFileSizes[4], 0xFF);
  chv_[0] = Chv{MakePinBlock("8059"), kPinTries, true, false};
  chv_[1] = Chv{MakePinBlock("2906"), kPinTries, true, false};
  puk_[0] = Puk{MakePinBlock("60418295"), kPukTries};
  puk_[1] = Puk{MakePinBlock("60418295"), kPukTries};
  selected_.reset();
  memoryChanged_ = true;
}

// Clears only session state; PIN values, try counters, the enabled flag and the files stay, so
// wrong tries keep counting across resets.
void TelvarCard::Reset() {
  for (Chv& chv : chv_) chv.granted = false;
  selected_.reset();
}

// Reads and clears the flag in one step, so each change is reported once.
bool TelvarCard::TakeMemoryChanged() {
  const bool changed = memoryChanged_;
  memoryChanged_ = false;
  return changed;
}

// The fifth byte is P3 and the rest is data; a 4-byte command has P3 0 and no data.
Bytes TelvarCard::Process(const Bytes& command) {
  if (command.size() < 4) return kWrongLength;
  const std::uint8_t cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];
  const std::uint8_t p3 = command.size() > 4 ? command[4] : 0;
  const Bytes data(command.size() > 5 ? command.begin() + 5 : command.end(), command.end());
  if (cla != 0xEE) return Sw(0x6E, 0x00);

  // PIN instructions share one length rule: 8 data bytes, or 16 when two blocks are sent
  // (instruction 2C, or 24 with P3 0x10). P3 must equal that length and P1 must be 0.
  const bool pinCommand = ins == 0x20 || ins == 0x24 || ins == 0x26 || ins == 0x28 || ins == 0x2C;
  if (pinCommand) {
    const std::size_t expected = (ins == 0x2C || (ins == 0x24 && p3 == 0x10)) ? 16 : 8;
    if (p3 != expected || data.size() != expected) return kWrongLength;
    if (p1 != 0x00) return kWrongParameters;
  }
  switch (ins) {
    case 0xA4:
      return Select(p1, p2, p3, data);
    case 0xB0:
      return ReadBinary(p1, p2, p3, data.size());
    case 0xD6:
      return UpdateBinary(p1, p2, p3, data);
    case 0x20:
      // P2 names PIN 1 or 2, which becomes index 0 or 1.
      if (p2 != 1 && p2 != 2) return kWrongParameters;
      return Verify(p2 - 1, BlockAt(data, 0));
    case 0x24:
      if (p3 == 0x08) {  // the card panel's form of DISABLE CHV 1
        if (p2 != 1) return kWrongParameters;
        return SetChv1Enabled(false, BlockAt(data, 0));
      }
      // Here P3 was 0x10: the current block is in bytes 0 to 7, the new one in bytes 8 to 15.
      if (p2 != 1 && p2 != 2) return kWrongParameters;
      return Change(p2 - 1, BlockAt(data, 0), BlockAt(data, 8));
    case 0x26:
      if (p2 != 1) return kWrongParameters;
      return SetChv1Enabled(false, BlockAt(data, 0));
    case 0x28:
      if (p2 != 1) return kWrongParameters;
      return SetChv1Enabled(true, BlockAt(data, 0));
    case 0x2C:
      // P2 0 unblocks PIN 1 and P2 2 unblocks PIN 2; the first block is the PUK, the second the
      // new PIN.
      if (p2 != 0 && p2 != 2) return kWrongParameters;
      return Unblock(p2 == 0 ? 0 : 1, BlockAt(data, 0), BlockAt(data, 8));
    default:
      return Sw(0x6D, 0x00);
  }
}

// Only file IDs 9F 00 to 9F 04 exist, with P1 and P2 0 and exactly 2 data bytes; a failed select
// keeps the previous selection.
Bytes TelvarCard::Select(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, const Bytes& data) {
  if (p1 != 0 || p2 != 0) return kWrongParameters;
  if (p3 != 2 || data.size() != 2) return kWrongLength;
  if (data[0] != 0x9F || data[1] >= kFileCount) return kFileNotFound;
  selected_ = data[1];
  return kOk;
}

// PIN 1 counts as granted while it is disabled; PIN 2 can't be disabled and needs a successful
// check since the last reset.
bool TelvarCard::Granted(int chv) const {
  const Chv& c = chv_[static_cast<std::size_t>(chv)];
  return c.granted || (chv == 0 && !c.enabled);
}

// Files 1 and 2 are guarded by PIN 1 and PIN 2; files 0, 3 and 4 can always be read.
bool TelvarCard::ReadAllowed(int file) const {
  if (file == 1) return Granted(0);
  if (file == 2) return Granted(1);
  return true;
}

// Files 0 and 1 need PIN 1, file 2 needs PIN 2, no command may write file 3, and file 4 is open.
bool TelvarCard::UpdateAllowed(int file) const {
  switch (file) {
    case 0:
    case 1:
      return Granted(0);
    case 2:
      return Granted(1);
    case 3:
      return false;
    default:
      return true;
  }
}

Bytes TelvarCard::ReadBinary(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                             std::size_t dataLength) {
  if (dataLength != 0) return kWrongLength;
  if (!selected_) return kNoFileSelected;
  if (!ReadAllowed(*selected_)) return kAccessDenied;
  const Bytes& file = files_[static_cast<std::size_t>(*selected_)];
  // P1 and P2 form a big-endian offset: P1 1 with P2 0x10 gives 272.
  const std::size_t offset = p1 * 256u + p2;
  const std::size_t length = p3 == 0 ? 256 : p3;
  // An offset past the end is a parameter error, a read running past it a length error: file 3
  // holds 64 bytes, so offset 60 with P3 8 gets wrong length.
  if (offset >= file.size()) return kWrongParameters;
  if (offset + length > file.size()) return kWrongLength;
  Bytes answer(file.begin() + static_cast<std::ptrdiff_t>(offset),
               file.begin() + static_cast<std::ptrdiff_t>(offset + length));
  answer.insert(answer.end(), kOk.begin(), kOk.end());
  return answer;
}

Bytes TelvarCard::UpdateBinary(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                               const Bytes& data) {
  // Unlike ReadBinary, P3 0 is refused here, and P3 must equal the data length.
  if (p3 == 0 || data.size() != p3) return kWrongLength;
  if (!selected_) return kNoFileSelected;
  if (!UpdateAllowed(*selected_)) return kAccessDenied;
  Bytes& file = files_[static_cast<std::size_t>(*selected_)];
  const std::size_t offset = p1 * 256u + p2;
  if (offset >= file.size()) return kWrongParameters;
  if (offset + data.size() > file.size()) return kWrongLength;
  std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  memoryChanged_ = true;
  return kOk;
}

// A blocked PIN is refused before comparing, so no try is spent. A match refills the counter and
// grants access, marking memory changed only if the counter moved. A mismatch spends one try: from
// 3 tries, the third wrong block answers blocked at once.
std::optional<Bytes> TelvarCard::CheckChv(int index, const PinBlock& block) {
  Chv& chv = chv_[static_cast<std::size_t>(index)];
  if (chv.triesLeft == 0) return kBlocked;
  if (block == chv.value) {
    if (chv.triesLeft != kPinTries) memoryChanged_ = true;
    chv.triesLeft = kPinTries;
    chv.granted = true;
    return std::nullopt;
  }
  --chv.triesLeft;
  memoryChanged_ = true;
  return chv.triesLeft == 0 ? kBlocked : kAccessDenied;
}

// Verifying a disabled PIN 1 is refused, not treated as success.
Bytes TelvarCard::Verify(int chv, const PinBlock& block) {
  if (chv == 0 && !chv_[0].enabled) return kContradiction;
  if (auto failure = CheckChv(chv, block)) return *failure;
  return kOk;
}

// The new block is stored only after the current one checks out, and that check also grants
// access.
Bytes TelvarCard::Change(int chv, const PinBlock& current, const PinBlock& next) {
  if (chv == 0 && !chv_[0].enabled) return kContradiction;
  if (auto failure = CheckChv(chv, current)) return *failure;
  chv_[static_cast<std::size_t>(chv)].value = next;
  memoryChanged_ = true;
  return kOk;
}

// Asking for the state PIN 1 already has is refused before any try is spent; both enabling and
// disabling require the current PIN 1, and a blocked PIN 1 cannot change state.
Bytes TelvarCard::SetChv1Enabled(bool enable, const PinBlock& block) {
  if (chv_[0].enabled == enable) return kContradiction;
  if (auto failure = CheckChv(0, block)) return *failure;
  chv_[0].enabled = enable;
  memoryChanged_ = true;
  return kOk;
}

// The index picks both the PUK and the PIN it unblocks. A correct PUK refills its own counter,
// replaces the PIN, refills its tries and grants access even when it was blocked; a wrong one
// spends a PUK try. Memory is marked changed either way, since both change a counter.
Bytes TelvarCard::Unblock(int chv, const PinBlock& pukBlock, const PinBlock& next) {
  Puk& puk = puk_[static_cast<std::size_t>(chv)];
  if (puk.triesLeft == 0) return kBlocked;
  memoryChanged_ = true;
  if (pukBlock != puk.value) {
    --puk.triesLeft;
    return puk.triesLeft == 0 ? kBlocked : kAccessDenied;
  }
  puk.triesLeft = kPukTries;
  Chv& c = chv_[static_cast<std::size_t>(chv)];
  c.value = next;
  c.triesLeft = kPinTries;
  c.granted = true;
  return kOk;
}

// Writes chv1 and chv2 with hex value, tries and enabled flag, puk1 and puk2 with hex value and
// tries, then file0 to file4 as hex; granted flags and the selection are not kept.
std::string TelvarCard::SaveImage() const {
  std::ostringstream out;
  out << kImageMagic << "\n";
  for (int i = 0; i < 2; ++i) {
    const Chv& c = chv_[static_cast<std::size_t>(i)];
    out << "chv" << i + 1 << ' ' << Hex(c.value.data(), 8) << ' ' << c.triesLeft << ' '
        << (c.enabled ? 1 : 0) << "\n";
  }
  for (int i = 0; i < 2; ++i) {
    const Puk& p = puk_[static_cast<std::size_t>(i)];
    out << "puk" << i + 1 << ' ' << Hex(p.value.data(), 8) << ' ' << p.triesLeft << "\n";
  }
  for (int i = 0; i < kFileCount; ++i) {
    out << "file" << i << ' ' << Hex(files_[i].data(), files_[i].size()) << "\n";
  }
  return out.str();
}

// Starts from a factory card and overwrites it line by line; an unknown key, bad hex, wrong length
// or out-of-range counter rejects the whole image, and there must be 9 lines after the first.
std::optional<TelvarCard> TelvarCard::LoadImage(const std::string& image) {
  std::istringstream in(image);
  std::string line;
  if (!std::getline(in, line) || line != kImageMagic) return std::nullopt;
  TelvarCard card;
  int seen = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, hex;
    // A line with no hex field gives no bytes, which fails every size check below, so the line is
    // rejected.
    fields >> key >> hex;
    const auto bytes = FromHex(hex);
    if (!bytes) return std::nullopt;
    if ((key == "chv1" || key == "chv2") && bytes->size() == 8) {
      Chv& c = card.chv_[key == "chv1" ? 0 : 1];
      // A chv line without its enabled field fails the read below, so this 1 never stands in for a
      // missing field.
      int enabled = 1;
      if (!(fields >> c.triesLeft >> enabled)) return std::nullopt;
      if (c.triesLeft < 0 || c.triesLeft > kPinTries) return std::nullopt;
      c.value = BlockAt(*bytes, 0);
      c.enabled = enabled != 0;
    } else if ((key == "puk1" || key == "puk2") && bytes->size() == 8) {
      Puk& p = card.puk_[key == "puk1" ? 0 : 1];
      if (!(fields >> p.triesLeft) || p.triesLeft < 0 || p.triesLeft > kPukTries) {
        return std::nullopt;
      }
      p.value = BlockAt(*bytes, 0);
    } else if (key.size() == 5 && key.compare(0, 4, "file") == 0 && key[4] >= '0' &&
               key[4] < '0' + kFileCount) {
      const int index = key[4] - '0';
      if (bytes->size() != kFileSizes[index]) return std::nullopt;
      card.files_[static_cast<std::size_t>(index)] = *bytes;
    } else {
      return std::nullopt;
    }
    ++seen;
  }
  if (seen != 4 + kFileCount) return std::nullopt;
  // Loading is no change, so the flag set by the constructor's factory content is cleared.
  card.memoryChanged_ = false;
  return card;
}

bool WriteFileAtomically(const std::string& path, const std::string& content,
                         std::error_code* error) {
  // The pid in the name keeps running writers apart and lets RemoveStaleTemporaries find whose
  // file it is.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  // Records the reason of the step that failed, before cleaning up can change errno.
  const auto failed = [&](int fd) {
    if (error != nullptr) *error = std::error_code(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  // Mode 0600 keeps the file to its owner; O_TRUNC discards what an earlier process with the same
  // pid left.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Nothing was created, so there is nothing to unlink.
    if (error != nullptr) *error = std::error_code(errno, std::generic_category());
    return false;
  }
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop continues from where it stopped; EINTR
  // retries the same slice.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write sets no errno, so ENOSPC is given as the reason.
      if (n == 0) errno = ENOSPC;
      return failed(fd);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data reaches disk before the rename, so the name never points at content not yet written.
  if (::fsync(fd) != 0) return failed(fd);
  // The descriptor is not closed again after close, even a failed one, hence -1.
  if (::close(fd) != 0) return failed(-1);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(-1);
  return true;
}

// Looks beside path for names "<filename>.tmp." followed by digits that must be the whole rest of
// the name and a positive pid. A listing error ends the scan quietly, and a file that cannot be
// removed is not counted.
int RemoveStaleTemporaries(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string prefix = target.filename().string() + ".tmp.";
  // A bare filename has no parent, so the current directory is searched.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = name.c_str() + prefix.size();
    const char* last = name.c_str() + name.size();
    pid_t pid = 0;
    const auto [stop, parseError] = std::from_chars(digits, last, pid);
    if (parseError != std::errc() || stop != last || pid <= 0) continue;
    // A writer that still runs may be about to rename its file; this process writes none
    // for an image it is only opening.
    const bool writerRuns = pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
    // kill with signal 0 sends nothing; success, or EPERM for another user's process, means the
    // pid is in use, so the file is kept. A file bearing this process's own pid is removed.
    if (writerRuns) continue;
    std::error_code removeError;
    if (fs::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Binary mode returns the bytes unchanged; nullopt only when the file cannot be opened.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace telvar::sim
