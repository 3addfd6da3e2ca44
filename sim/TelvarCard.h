#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace telvar::sim {

using Bytes = std::vector<std::uint8_t>;
using PinBlock = std::array<std::uint8_t, 8>;

// The simulated TELVAR memory card: five files, two PINs with their PUKs, and the status
// words of its command set. Everything but the granted access and the selected file is the
// card's memory and survives a reset.
class TelvarCard {
 public:
  static constexpr int kFileCount = 5;
  static constexpr int kPinTries = 3;
  static constexpr int kPukTries = 10;

  struct Chv {
    PinBlock value{};
    int triesLeft = kPinTries;
    bool enabled = true;
    bool granted = false;
  };
  struct Puk {
    PinBlock value{};
    int triesLeft = kPukTries;
  };

  TelvarCard();

  // Handles one command APDU and returns the answer, data then SW1 SW2.
  Bytes Process(const Bytes& command);
  // True once a command changed the card's memory; cleared by TakeMemoryChanged().
  bool TakeMemoryChanged();

  // Power-down or reset: granted access and the selected file are lost, memory is kept.
  void Reset();
  void RestoreFactoryContent();

  // The card's memory as a text image, and back.
  std::string SaveImage() const;
  static std::optional<TelvarCard> LoadImage(const std::string& image);

  const Bytes& File(int index) const { return files_.at(static_cast<std::size_t>(index)); }
  const Chv& chv(int index) const { return chv_.at(static_cast<std::size_t>(index)); }
  const Puk& puk(int index) const { return puk_.at(static_cast<std::size_t>(index)); }

 private:
  Bytes Select(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, const Bytes& data);
  Bytes ReadBinary(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::size_t dataLength);
  Bytes UpdateBinary(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, const Bytes& data);
  Bytes Verify(int chv, const PinBlock& block);
  Bytes Change(int chv, const PinBlock& current, const PinBlock& next);
  Bytes SetChv1Enabled(bool enable, const PinBlock& block);
  Bytes Unblock(int chv, const PinBlock& puk, const PinBlock& next);
  // Compares a presented block with a CHV, counting a wrong one. Empty on success.
  std::optional<Bytes> CheckChv(int chv, const PinBlock& block);
  bool Granted(int chv) const;
  bool ReadAllowed(int file) const;
  bool UpdateAllowed(int file) const;

  std::array<Bytes, kFileCount> files_;
  std::array<Chv, 2> chv_;
  std::array<Puk, 2> puk_;
  std::optional<int> selected_;
  bool memoryChanged_ = false;
};

PinBlock MakePinBlock(const std::string& pin);

// Writes `content` to `path` so that the file is at every moment either the old or the new
// content: a temporary file beside it, flushed to disk, then renamed over it. On failure,
// `error` (if given) holds the system's reason.
bool WriteFileAtomically(const std::string& path, const std::string& content,
                         std::error_code* error = nullptr);
// Removes the temporary files WriteFileAtomically left beside `path` in processes that were
// killed while writing (named path.tmp.<pid>, of a process no longer running). Returns how many.
int RemoveStaleTemporaries(const std::string& path);
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace telvar::sim
