/*
 * Builds the reader window's two reports into the message area. GetAttributes runs an
 * AttributeReport over fixed row tables: each row queries one attribute with GetAttrib, formats
 * the answered bytes by its Format and writes a labelled line, or shows the row's failure text.
 * The card-status row sets cardPresent_, which decides whether the ATR, protocol and timing rows
 * follow. GetVersion sends the vendor version control request and turns its record into three
 * lines. Both reports leave their last result in LastResult and their text in ReportText.
 */
#include "readers/Reports.h"

#include <array>
#include <limits>
#include <optional>

#include "card/Conversions.h"
#include "card/PcscConstants.h"

namespace telvar {

namespace {

// The little-endian value of up to eight bytes; nullopt when a byte beyond the eighth is set.
std::optional<std::uint64_t> UnsignedValue(const AttributeBytes& bytes) {
  std::uint64_t value = 0;
  // Example: bytes {0x01, 0x02} give 0x0201. Nine bytes whose last is zero still give a value; a
  // non-zero ninth byte gives nullopt.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i >= 8) {
      if (bytes[i] != 0) return std::nullopt;
      continue;
    }
    value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return value;
}

// Bytes past the fourth are ignored; with fewer bytes, the high part stays zero.
std::uint32_t Low32(const AttributeBytes& bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

enum class Format { Text, DottedVersion, Channel, Number, CardStatus, Atr };

// One report line: the attribute tag to ask for, the label before its value, how to format the
// value, and the message shown when the query fails.
struct AttributeRow {
  std::uint32_t tag;
  const char* label;
  Format format;
  const char* failure;
};

// The card-status row is last, so cardPresent_ is set before Run decides on the card rows.
const AttributeRow kReaderRows[] = {
    {pcsc::kAttrVendorName, "VendorName    : ", Format::Text, "Failed to get Vendor Name"},
    {pcsc::kAttrVendorIfdType, "IFD Type          : ", Format::Text, "Failed to get IFD Type"},
    {pcsc::kAttrVendorIfdVersion, "IFD Version      : ", Format::DottedVersion,
     "Failed to get IFD Version"},
    {pcsc::kAttrChannelId, "Channel  ID      : ", Format::Channel, "Failed to get channel ID"},
    {pcsc::kAttrDefaultClk, "Default clock    : ", Format::Number, "Failed to get Default Clock"},
    {pcsc::kAttrDefaultDataRate, "Def. data rate   : ", Format::Number,
     "Failed to get Default Data rate"},
    {pcsc::kAttrMaxClk, "Max Clock        : ", Format::Number, "Failed to get Max Clock"},
    {pcsc::kAttrMaxDataRate, "Max Data rate  : ", Format::Number, "Failed to get Max Data rate"},
    {pcsc::kAttrMaxIfsd, "Max IFSD         : ", Format::Number, "Failed to get Max IFSD"},
    {pcsc::kAttrIccPresence, "Card status       : ", Format::CardStatus,
     "Failed to get Card Status"},
};
const AttributeRow kAtrRow = {pcsc::kAttrAtrString, "ATR                 : ", Format::Atr,
                              "Failed to get ATR"};
const char kProtocolLabel[] = "Protocol           : ";
const AttributeRow kCurrentRows[] = {
    {pcsc::kAttrCurrentClk, "Current Clock   : ", Format::Number,
     "Failed to get Current Clock rate"},
    {pcsc::kAttrCurrentF, "Current F          : ", Format::Number,
     "Failed to get Current Clock rate conversion factor"},
    {pcsc::kAttrCurrentD, "Current D          : ", Format::Number,
     "Failed to get Current baud rate conversion factor"},
    {pcsc::kAttrCurrentN, "Current N          : ", Format::Number,
     "Failed to get Current extragaurd time"},
};
// These rows are asked only when the active protocol is T=1; other protocols get kOtherProtocolRow
// instead.
const AttributeRow kT1Rows[] = {
    {pcsc::kAttrCurrentCwt, "Current CWT    : ", Format::Number, "Failed to get Current CWT"},
    {pcsc::kAttrCurrentBwt, "Current BWT    : ", Format::Number, "Failed to get Current BWT"},
    {pcsc::kAttrCurrentIfsc, "Current IFSC     : ", Format::Number, "Failed to get Current IFSC"},
};
const AttributeRow kOtherProtocolRow = {pcsc::kAttrCurrentW, "Current W         : ", Format::Number,
                                        "Failed to get Current W"};

// One run of the report: the message area's writes and the card-present flag.
class AttributeReport {
 public:
  AttributeReport(Pcsc& pcsc, Module1& card, ReaderSelectionView& view)
      : pcsc_(pcsc), card_(card), view_(view) {}

  void Run() {
    // Only the first table row replaces the message area; its address marks it.
    for (const AttributeRow& row : kReaderRows) Query(row, &row == &kReaderRows[0]);
    // cardPresent_ stays false when the card-status query failed, so no card rows are asked then.
    if (!cardPresent_) return;
    Query(kAtrRow);
    // The protocol line comes from the card record, not from a query, so it has no failure case.
    Write(kProtocolLabel, card_.ProtocolName);
    for (const AttributeRow& row : kCurrentRows) Query(row);
    if (card_.ActiveProtocol == pcsc::kProtocolT1) {
      for (const AttributeRow& row : kT1Rows) Query(row);
    } else {
      Query(kOtherProtocolRow);
    }
  }

 private:
  void Query(const AttributeRow& row, bool firstRow = false) {
    std::array<std::uint8_t, 255> buffer{};
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    card_.LastResult = pcsc_.GetAttrib(card_.hCard, row.tag, buffer.data(), length);
    if (card_.LastResult != 0) {
      // A failed row shows its failure text and writes no line.
      view_.ShowMessage(row.failure, MessageIcon::None);
      return;
    }
    // The answered length is capped at the buffer's 255 bytes before copying.
    const AttributeBytes bytes(buffer.begin(),
                               buffer.begin() + std::min<std::size_t>(length, buffer.size()));
    Write(row.label, Format(row.format, bytes), firstRow);
  }

  std::string Format(Format format, const AttributeBytes& bytes) {
    switch (format) {
      case Format::Text:
        return FormatText(bytes);
      case Format::DottedVersion:
        return FormatDottedVersion(bytes);
      case Format::Channel:
        return FormatChannel(bytes);
      case Format::Number:
        return FormatNumber(bytes);
      case Format::CardStatus:
        // This is the only format with a side effect: it sets cardPresent_ for Run.
        return FormatCardStatus(bytes, cardPresent_);
      case Format::Atr:
        break;
    }
    // Format::Atr breaks out of the switch to this return.
    return FormatAtr(bytes);
  }

  // The first row's line replaces the message area; every other line is appended, even when
  // the first row failed.
  void Write(const char* label, const std::string& value, bool firstRow = false) {
    // Built in place: the report's line buffer keeps its room from line to line.
    card_.ReportText.assign(label);
    card_.ReportText += value;
    card_.ReportText += kCrLf;
    if (firstRow) {
      view_.SetMessageText(card_.ReportText);
    } else {
      view_.AppendMessageText(card_.ReportText);
    }
  }

  Pcsc& pcsc_;
  Module1& card_;
  ReaderSelectionView& view_;
  bool cardPresent_ = false;
};

}  // namespace

std::string FormatText(const AttributeBytes& bytes) {
  return Latin1ToUtf8(BytesToText(bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

std::string FormatDottedVersion(const AttributeBytes& bytes) {
  std::string text;
  // Bytes from the last one down to index 2 come first, each in hex followed by a dot; bytes 1 and
  // 0 then form one 16-bit number. Example: {b0, b1, b2, b3} gives hex(b3).hex(b2).hex(b1*256 +
  // b0).
  for (std::size_t i = bytes.size(); i-- > 2;) text += HexNumber(bytes[i]) + ".";
  // Bytes the reader did not return count as zero.
  const unsigned low = bytes.size() > 0 ? bytes[0] : 0;
  const unsigned high = bytes.size() > 1 ? bytes[1] : 0;
  return text + HexNumber(high * 256 + low);
}

std::string FormatChannel(const AttributeBytes& bytes) {
  // Only the upper 16 bits name the channel type. Example: bytes {0x01, 0x00, 0x20, 0x00} read as
  // 0x00200001, mask to 0x200000 and give USB, followed by the masked value in hex.
  const std::uint32_t masked = Low32(bytes) & 0xFFFF0000u;
  const char* name = "Unknown Channel,";
  switch (masked) {
    case 0x10000:
      name = "Serial,";
      break;
    case 0x20000:
      name = "Parallel,";
      break;
    case 0x40000:
      name = "PS/2,";
      break;
    case 0x80000:
      name = "SCSI,";
      break;
    case 0x100000:
      name = "IDE,";
      break;
    case 0x200000:
      name = "USB,";
      break;
    case 0x400000:
      name = "PCMCIA,";
      break;
    default:
      break;
  }
  // An unmatched type keeps the Unknown Channel text, still followed by the masked value.
  return name + HexNumber(masked);
}

std::string FormatNumber(const AttributeBytes& bytes) {
  // Values that fit a signed 32-bit number show as such; larger ones as the unsigned value of
  // up to eight bytes; longer answers as their bytes in hex.
  const std::optional<std::uint64_t> value = UnsignedValue(bytes);
  if (!value) return " " + BytesToHex(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
  // Example: {0x10, 0x27} gives " 10000". Each value starts with a space after its label.
  return " " + std::to_string(*value);
}

std::string FormatCardStatus(const AttributeBytes& bytes, bool& present) {
  // An empty answer or a zero first byte counts as Removed.
  present = !bytes.empty() && bytes[0] != 0;
  return present ? "Inserted" : "Removed";
}

std::string FormatAtr(const AttributeBytes& bytes) {
  return BytesToHex(bytes.data(), static_cast<std::int32_t>(bytes.size()), 1);
}

void GetAttributes(Pcsc& pcsc, Module1& card, ReaderSelectionView& view) {
  AttributeReport(pcsc, card, view).Run();
}

std::string VersionReportText(const std::uint8_t* record) {
  // The library version is the first four bytes, read little-endian.
  const std::uint32_t library =
      static_cast<std::uint32_t>(record[0]) | static_cast<std::uint32_t>(record[1]) << 8 |
      static_cast<std::uint32_t>(record[2]) << 16 | static_cast<std::uint32_t>(record[3]) << 24;
  const std::string h = HexNumber(library);
  // The hex text of that value gives the major version as its first digit and the minor as up to
  // the next two.
  std::string text = "SMCLIB: V" + h.substr(0, 1) + "." + (h.size() > 1 ? h.substr(1, 2) : "");
  text += kCrLf;
  // The driver version is decimal, and its minor part is padded to two digits when it is below 10.
  text += "Driver: V" + std::to_string(record[4]) + "." + (record[5] < 10 ? "0" : "") +
          std::to_string(record[5]);
  text += kCrLf;
  text += "Firmware: V" + HexNumber(record[6]) + "." + (record[7] < 10 ? "0" : "") +
          HexNumber(record[7]);
  return text;
}

void GetVersion(Pcsc& pcsc, Module1& card, ReaderSelectionView& view) {
  // The record starts zeroed, so bytes the driver does not fill read as zero in the report.
  std::array<std::uint8_t, 20> record{};
  std::uint32_t returned = 0;
  card.LastResult =
      pcsc.Control(card.hCard, pcsc::VendorVersionControlCode(), nullptr, 0, record.data(),
                   static_cast<std::uint32_t>(record.size()), returned);
  // On failure a box shows the result, and the message area stays as it was.
  if (card.LastResult != 0) {
    view.ShowMessage(
        "SCardControl failed with  : " + HexNumber(card.LastResult) + " Internal Error",
        MessageIcon::None);
    return;
  }
  card.ReportText = VersionReportText(record.data());
  view.SetMessageText(card.ReportText);
}

}  // namespace telvar
