/*
 * Decodes an ISO/IEC 7816-3 answer to reset into named fields with their meanings, and prints that
 * decoding for a person. DecodeAtr walks the bytes in order: TS, then T0, then groups of interface
 * bytes whose presence T0 or each TDi announces in its high nibble. Next come the K historical
 * bytes that T0 names, then TCK when any protocol other than T=0 is offered. Each byte is checked
 * against the length before it is read, and the first shortfall sets truncated, which skips every
 * later stage and is recorded as a problem. Small helpers turn one byte's bits into text, and
 * FormatAtrDecoding lays out the fields, protocols and problems as lines.
 */
#include "data/Atr.h"

#include <algorithm>
#include <cstdio>

#include "card/Conversions.h"

namespace telvar {

namespace {

std::string Hex(std::uint8_t byte) {
  return HexDigits(byte, 2);
}

// %g drops trailing zeros, so 7.5 prints as 7.5 and 5.0 prints as 5.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// fi is 0 for the reserved codes, and Ta1Meaning tests it before using maxMhz.
struct ClockRate {
  int fi;  // 0: reserved
  double maxMhz;
};

// Fi and f(max) by the high nibble of TA1.
constexpr ClockRate kClockRates[16] = {
    {372, 4}, {372, 5}, {558, 6},   {744, 8},   {1116, 12}, {1488, 16}, {1860, 20}, {0, 0},
    {0, 0},   {512, 5}, {768, 7.5}, {1024, 10}, {1536, 15}, {2048, 20}, {0, 0},     {0, 0}};
// Di by the low nibble of TA1 (0: reserved).
constexpr int kBaudDivisors[16] = {0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};

// Names the interface bytes that a Y nibble announces, from bit 0 for TA to bit 3 for TD. For
// example, y=5 with i=2 gives "TA2 TC2 follow", and a lone byte takes "follows".
std::string FollowingBytes(int y, int i) {
  std::string text;
  const char* names[] = {"TA", "TB", "TC", "TD"};
  for (int bit = 0; bit < 4; ++bit) {
    if (y & (1 << bit))
      text += std::string(text.empty() ? "" : " ") + names[bit] + std::to_string(i);
  }
  if (text.empty()) return "no interface bytes follow";
  return text + (text.find(' ') == std::string::npos ? " follows" : " follow");
}

// Values 2 to 14 are reserved, and 15 carries global bytes rather than naming a protocol.
std::string ProtocolName(int t) {
  if (t == 15) return "T=15 (global interface bytes follow, not a protocol)";
  std::string name = "T=" + std::to_string(t);
  if (t == 0) return name + " (character protocol)";
  if (t == 1) return name + " (block protocol)";
  if (t >= 2 && t <= 14) return name + " (reserved)";
  return name;
}

// Both nibbles are looked up. For TA1=0x96, the high nibble 9 gives Fi=512 at up to 5 MHz and the
// low nibble 6 gives Di=32, so F/D is 512/32 = 16 clock cycles per bit. The ratio is shown only
// when neither value is reserved.
std::string Ta1Meaning(std::uint8_t value) {
  const ClockRate& rate = kClockRates[value >> 4];
  const int di = kBaudDivisors[value & 15];
  std::string text =
      "Fi=" + (rate.fi ? std::to_string(rate.fi) + " (f max " + Number(rate.maxMhz) + " MHz)"
                       : std::string("reserved value ") + Hex(value >> 4).substr(1));
  text += ", Di=" +
          (di ? std::to_string(di) : std::string("reserved value ") + Hex(value & 15).substr(1));
  if (rate.fi && di) {
    text += "\nF/D = " + Number(static_cast<double>(rate.fi) / di) +
            " clock cycles per bit (default 372)";
  }
  return text;
}

std::string Ta2Meaning(std::uint8_t value) {
  std::string text = "specific mode, T=" + std::to_string(value & 15);
  // Bit 8 says whether the mode can change, bit 5 says whether Fi and Di come from TA1, and the
  // low nibble names the protocol of the specific mode.
  text += (value & 0x80) ? "; unable to change mode" : "; capable to change mode";
  text += (value & 0x10) ? "; implicit parameters (not given by the interface bytes)"
                         : "; Fi and Di as given by TA1";
  return text;
}

std::string Tc1Meaning(std::uint8_t value) {
  // 255 is the special value for the minimum. Any other N adds N etu to the 12 etu default, so N=2
  // gives 14 etu from one character to the next.
  if (value == 255) return "N=255: minimum guard time (12 etu under T=0, 11 etu under T=1)";
  return "N=" + std::to_string(value) + ": extra guard time of " + std::to_string(value) +
         " etu (" + std::to_string(12 + value) + " etu from one character to the next)";
}

// `pi` only names the byte (PI1 or PI2) in the text. A non-zero value is split into its low five
// bits and bits 6 and 7.
std::string ProgrammingVoltage(std::uint8_t value, const char* pi) {
  if (value == 0) return std::string(pi) + "=0: no programming voltage (VPP not connected)";
  return std::string(pi) + "=" + std::to_string(value & 0x1F) +
         ", II=" + std::to_string((value >> 5) & 3) +
         ": programming voltage and current (deprecated, to be ignored)";
}

// Bits 7 and 8 index the four clock-stop texts, and the low six bits carry the voltage classes.
// For 0x43 this gives X=1 (clock stop in state L) and classes A (5 V) and B (3 V).
std::string ClassIndicator(std::uint8_t value) {
  static const char* kClockStop[] = {"clock stop not supported", "clock stop in state L",
                                     "clock stop in state H", "clock stop in state L or H"};
  std::string classes;
  const char* names[] = {"A (5 V)", "B (3 V)", "C (1.8 V)"};
  for (int bit = 0; bit < 3; ++bit) {
    if (value & (1 << bit)) classes += std::string(classes.empty() ? "" : ", ") + names[bit];
  }
  return std::string("X=") + std::to_string(value >> 6) + ": " + kClockStop[value >> 6] +
         "; Y=" + Hex(value & 0x3F) + ": classes " + (classes.empty() ? "none given" : classes);
}

// Meaning of TAi, TBi or TCi for i >= 3, after a TD(i-1) that named protocol `t`.
std::string SpecificMeaning(char kind, std::uint8_t value, int t, bool firstForT) {
  // Only the first group after a TD naming T=1 carries the IFSC, BWI/CWI and error-code meanings;
  // later groups for T=1 fall through to the generic text at the end.
  if (t == 1 && firstForT) {
    if (kind == 'A') {
      if (value == 0 || value == 255) return "IFSC=" + std::to_string(value) + " (reserved value)";
      return "IFSC=" + std::to_string(value) + ": the card takes information fields of up to " +
             std::to_string(value) + " bytes (T=1)";
    }
    if (kind == 'B') {
      // The character waiting time is 11 + 2^CWI etu. For 0x4D, BWI=4 and CWI=13 give 11 + 8192 =
      // 8203 etu, and a block waiting time of 11 etu plus 16 x 960 x Fd/f.
      const int bwi = value >> 4, cwi = value & 15;
      std::string text = "BWI=" + std::to_string(bwi) + ", CWI=" + std::to_string(cwi) +
                         ": character waiting time " + std::to_string(11 + (1 << cwi)) +
                         " etu; block waiting time 11 etu + " + std::to_string(1 << bwi) +
                         " x 960 x Fd/f (T=1)";
      if (bwi > 9) text += "\nBWI above 9 is reserved";
      return text;
    }
    return (value & 1) ? "error detection code: CRC (T=1)" : "error detection code: LRC (T=1)";
  }
  // A TC after the first T=15 TD, and every later T=15 group, fall through to the generic text.
  if (t == 15 && firstForT) {
    if (kind == 'A') return ClassIndicator(value) + " (T=15)";
    if (kind == 'B') {
      return value == 0 ? "SPU=00: contact C6 not used (T=15)"
                        : "SPU=" + Hex(value) + ": use of contact C6 (T=15)";
    }
  }
  return std::string("specific to T=") + std::to_string(t);
}

}  // namespace

// Each byte becomes two hex digits with single spaces between them and none at either end; a
// length of zero gives an empty string.
std::string AtrText(const std::uint8_t* atr, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (i) text += ' ';
    text += Hex(atr[i]);
  }
  return text;
}

AtrDecoding DecodeAtr(const std::uint8_t* atr, std::size_t length) {
  AtrDecoding d;
  // An empty ATR returns with no fields at all, only the problem.
  if (length == 0) {
    d.problems.push_back("The ATR is empty.");
    return d;
  }
  const std::uint8_t ts = atr[0];
  // An invalid TS is still listed as a field and as a problem, and decoding goes on with the bytes
  // that follow.
  if (ts == 0x3B) {
    d.fields.push_back({"TS", Hex(ts), "direct convention (high level is 1, first bit is b1)"});
  } else if (ts == 0x3F) {
    d.fields.push_back({"TS", Hex(ts), "inverse convention (low level is 1, first bit is b8)"});
  } else {
    d.fields.push_back({"TS", Hex(ts), "not a valid initial character (3B or 3F)"});
    d.problems.push_back("TS is " + Hex(ts) + ", neither 3B (direct) nor 3F (inverse convention).");
  }
  if (length < 2) {
    d.problems.push_back("Cut short: the ATR ends after TS, without T0.");
    return d;
  }
  const std::uint8_t t0 = atr[1];
  // y holds the current group's presence nibble: first Y1 from T0, later each TD's high nibble. k,
  // the low nibble of T0, is the count of historical bytes, from 0 to 15.
  int y = t0 >> 4;
  const std::size_t k = t0 & 15;
  d.fields.push_back({"T0", Hex(t0),
                      "Y1=" + Hex(static_cast<std::uint8_t>(y)).substr(1) + ": " +
                          FollowingBytes(y, 1) + "\nK=" + std::to_string(k) + " historical byte" +
                          (k == 1 ? "" : "s")});

  std::size_t pos = 2;
  int i = 1;
  // t is read only from group 3 on, and by then TD2 has set it; groups 1 and 2 have their own
  // meanings.
  int t = 0;  // the protocol the bytes of this group belong to (i >= 3)
  bool sawTd1 = false, truncated = false;
  // The array is indexed by the low nibble of a TD, so 0 to 15 always fits.
  int seenForT[16] = {};  // groups seen so far for each protocol, for the first-group meanings
  const char kinds[] = {'A', 'B', 'C', 'D'};
  while (!truncated) {
    bool firstForT = false;
    // The group is counted before its bytes are read, so firstForT is true only for the first
    // group after a TD naming t. For T0=80, TD1=81 and TD2=31, group 3 follows a TD naming T=1 and
    // is T=1's first, so TA3 is read as IFSC.
    if (i >= 3) firstForT = seenForT[t]++ == 0;
    int nextY = 0;
    bool more = false;
    for (int bit = 0; bit < 4; ++bit) {
      if (!(y & (1 << bit))) continue;
      const std::string name = std::string("T") + kinds[bit] + std::to_string(i);
      // The message names the byte that announced the missing one: T0 for group 1, TD(i-1) after
      // that.
      if (pos >= length) {
        d.problems.push_back(
            "Cut short: " + (i == 1 ? std::string("T0") : "TD" + std::to_string(i - 1)) +
            " announces " + name + ", but the ATR ends after " + std::to_string(length) +
            " bytes.");
        truncated = true;
        break;
      }
      const std::uint8_t value = atr[pos++];
      std::string meaning;
      const char kind = kinds[bit];
      if (kind == 'D') {
        // The TD's high nibble becomes the next group's presence bits, and its low nibble the
        // protocol for that group. protocols records each TD's value, T=15 included.
        nextY = value >> 4;
        const int protocol = value & 15;
        d.protocols.push_back(protocol);
        if (i == 1) sawTd1 = true;
        meaning = "Y" + std::to_string(i + 1) + "=" +
                  Hex(static_cast<std::uint8_t>(nextY)).substr(1) + ": " +
                  FollowingBytes(nextY, i + 1) + "\n" + ProtocolName(protocol);
        more = true;
        t = protocol;
      } else if (i == 1) {
        meaning = kind == 'A'   ? Ta1Meaning(value)
                  : kind == 'B' ? ProgrammingVoltage(value, "PI1")
                                : Tc1Meaning(value);
      } else if (i == 2) {
        meaning = kind == 'A'   ? Ta2Meaning(value)
                  : kind == 'B' ? ProgrammingVoltage(value, "PI2")
                                : "WI=" + std::to_string(value) + ": waiting time 960 x " +
                                      std::to_string(value) + " x Fi/f (T=0; default WI=10)";
      } else {
        // From group 3 on, bytes are read against the protocol named by the preceding TD.
        meaning = SpecificMeaning(kind, value, t, firstForT);
      }
      d.fields.push_back({name, Hex(value), meaning});
    }
    // The loop ends at a group without a TD, or at the first missing byte.
    if (!more || truncated) break;
    y = nextY;
    ++i;
  }
  // Without TD1 the card offers only T=0. A truncated ATR does not get this default, since its TD1
  // may be the byte that is missing.
  if (!sawTd1 && !truncated) d.protocols.insert(d.protocols.begin(), 0);

  if (!truncated) {
    // min keeps the copy inside the buffer when fewer than K bytes remain; the shortfall is
    // reported below.
    const std::size_t available = std::min(k, length - pos);
    d.historical.assign(atr + pos, atr + pos + available);
    pos += available;
    if (k > 0) {
      std::string meaning;
      const std::uint8_t category = d.historical.empty() ? 0xFF : d.historical[0];
      if (!d.historical.empty()) {
        if (category == 0x00)
          meaning = "category 00: COMPACT-TLV objects, then a status indicator in the last 3 bytes";
        else if (category == 0x10)
          meaning = "category 10: a DIR data reference follows";
        else if (category == 0x80)
          meaning = "category 80: COMPACT-TLV objects";
        else if (category >= 0x81 && category <= 0x8F)
          meaning = "category " + Hex(category) + ": reserved";
        else
          meaning = "proprietary format (category byte " + Hex(category) + ")";
        std::string characters;
        // Printable ASCII bytes show as themselves and all others as dots.
        for (std::uint8_t c : d.historical)
          characters += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        meaning += "\ncharacters: \"" + characters + "\"";
      }
      d.fields.push_back(
          {"Historical bytes", AtrText(d.historical.data(), d.historical.size()), meaning});
      // Missing historical bytes set truncated, so no TCK is looked for in bytes that are not
      // there.
      if (available < k) {
        d.problems.push_back("Cut short: T0 announces " + std::to_string(k) +
                             " historical bytes, only " + std::to_string(available) +
                             " are there.");
        truncated = true;
      }
    }
  }

  // TCK is there unless T=0 is the only protocol indicated.
  const bool needsTck = std::any_of(d.protocols.begin(), d.protocols.end(),
                                    [](int protocol) { return protocol != 0; });
  // Example: T0=80, TD1=01, TCK=81 offers T=1, so TCK is needed. The XOR of 80, 01 and 81 is 00,
  // so the check byte is valid.
  if (!truncated && needsTck) {
    if (pos >= length) {
      d.problems.push_back("Cut short: the check byte TCK is missing.");
    } else {
      std::uint8_t check = 0;
      // The XOR from T0 through TCK inclusive must be zero; TS is not part of it.
      for (std::size_t j = 1; j <= pos; ++j) check ^= atr[j];
      d.tckPresent = true;
      d.tckValid = check == 0;
      std::uint8_t expected = 0;
      // The same XOR without TCK is the value TCK should have had, 81 in the example above.
      for (std::size_t j = 1; j < pos; ++j) expected ^= atr[j];
      d.fields.push_back(
          {"TCK", Hex(atr[pos]),
           d.tckValid ? "check byte valid" : "check byte wrong: " + Hex(expected) + " expected"});
      if (!d.tckValid) {
        d.problems.push_back("Wrong check byte TCK: " + Hex(atr[pos]) + ", " + Hex(expected) +
                             " expected.");
      }
      ++pos;
    }
  }
  // Bytes beyond TCK, or beyond the historical bytes when no TCK is expected, count as too long.
  if (!truncated && pos < length) {
    const std::size_t extra = length - pos;
    d.problems.push_back("Too long: " + std::to_string(extra) + " byte" + (extra == 1 ? "" : "s") +
                         " after the end of the ATR (" +
                         AtrText(atr + pos, std::min<std::size_t>(extra, 8)) +
                         (extra > 8 ? " ..." : "") + ").");
  }
  // This is checked even for a truncated ATR, since it depends only on the buffer's length.
  if (length > kMaxAtrLength) {
    d.problems.push_back("Longer than the " + std::to_string(kMaxAtrLength) +
                         " bytes an ATR can have: " + std::to_string(length) + " bytes.");
  }
  return d;
}

std::string FormatAtrDecoding(const AtrDecoding& decoding) {
  std::string text;
  for (const AtrField& field : decoding.fields) {
    std::string head = field.name + "  " + field.hex;
    std::size_t start = 0;
    bool first = true;
    // The <= lets an empty meaning still print one indented empty line under the head. For "a\nb"
    // the output is the head line, then "    a", then "    b".
    while (start <= field.meaning.size()) {
      const std::size_t end = field.meaning.find('\n', start);
      const std::string line =
          field.meaning.substr(start, end == std::string::npos ? std::string::npos : end - start);
      text += (first ? head : std::string(4, ' ')) + (first ? "\n    " : "") + line + "\n";
      first = false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (!decoding.protocols.empty()) {
    std::vector<int> offered;
    for (int protocol : decoding.protocols) {
      // T=15 is skipped because it names no protocol. A protocol named by several TDs is listed
      // once, in the order it was first seen.
      if (protocol != 15 && std::find(offered.begin(), offered.end(), protocol) == offered.end())
        offered.push_back(protocol);
    }
    text += "Protocols offered:";
    for (int protocol : offered) text += " T=" + std::to_string(protocol);
    text += offered.empty() ? " none named\n" : "\n";
  }
  if (decoding.WellFormed()) {
    text += "The ATR is well formed.\n";
  } else {
    for (const std::string& problem : decoding.problems) text += "Problem: " + problem + "\n";
  }
  return text;
}

}  // namespace telvar
