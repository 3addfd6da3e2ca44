/*
 * Implements telvar-tool. RunTelvarTool parses the arguments into a CommandLine, prints help or a
 * usage error itself, and otherwise hands the line to a ToolRun. With --trace, the Pcsc is wrapped
 * in a TracingPcsc and the trace is written as a scriptor script afterwards. ToolRun::Run
 * dispatches on the first word; apart from readers, each sub-command checks its operands and then
 * connects through WithCard, and ToolRun's destructor disconnects and releases whatever was
 * opened. Each path ends in one of the kExit statuses the usage text lists. PINs are read from the
 * streams' SecretInput and wiped once built into the command.
 */
#include "tool/TelvarTool.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "card/ApduScript.h"
#include "card/CardState.h"
#include "card/Command.h"
#include "card/Conversions.h"
#include "card/Instructions.h"
#include "card/PcscConstants.h"
#include "card/PcscErrors.h"
#include "card/Secret.h"
#include "card/StatusWords.h"
#include "data/Atr.h"
#include "data/CardData.h"
#include "data/DataFile.h"
#include "data/KnownAtrs.h"
#include "panel/CardCommands.h"
#include "trace/PcscTrace.h"

namespace telvar::tool {

namespace {

using namespace pcsc;

// Starts every error line and the --help hint.
constexpr char kProgram[] = "telvar-tool";
// Room for a short APDU's longest answer: 256 data bytes and the status words.
constexpr std::size_t kAnswerRoom = 258;
// A run's trace keeps every call: a script of a production line may be long.
constexpr std::size_t kTraceCapacity = 1000000;

// The parsed arguments. `reader`, `offset` and `length` are optional, so that "not given" differs
// from an empty name or from 0. An empty --reader matches every name (a zero-length prefix), so
// the first reader is chosen.
struct CommandLine {
  std::optional<std::string> reader;
  std::string tracePath;
  std::string outputPath;
  std::optional<std::size_t> offset;
  std::optional<std::size_t> length;
  bool help = false;
  bool stopOnError = false;
  std::vector<std::string> words;  // the sub-command and its operands
  std::string error;               // a usage error; empty when the line was understood
};

// Decimal, or hex after 0x.
std::optional<std::size_t> ParseNumber(const std::string& text) {
  // "0x" alone is not taken as hex; it goes the decimal way and fails at 'x'. At most 8 digits are
  // accepted, so the largest values are 0xFFFFFFFF and 99999999, neither of which overflows a
  // 32-bit size_t.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::size_t value = 0;
  for (const char c : digits) {
    const int digit = HexDigitValue(std::string_view(&c, 1));
    // In decimal, a digit value of 10 or more is refused: "0x1F" gives 31, but "1F" fails at 'F'.
    if (digit < 0 || digit >= (hex ? 16 : 10)) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::size_t>(digit);
  }
  return value;
}

// Options and words may be mixed in any order. After "--" every argument is a word, and a lone "-"
// is a word too. Parsing stops at the first error, keeping what was gathered so far.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string word = arguments[i];
    if (optionsEnd || word.size() < 2 || word[0] != '-') {
      line.words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnd = true;
      continue;
    }
    std::optional<std::string> inlineValue;
    // Only a long option can carry "=value". "-o=x" stays whole and is reported as an unknown
    // option.
    if (const auto equals = word.find('='); word.compare(0, 2, "--") == 0 && equals != word.npos) {
      inlineValue = word.substr(equals + 1);
      word.resize(equals);
    }
    // An inline value on --help or --stop-on-error is ignored: "--help=x" still asks for help.
    if (word == "--help" || word == "-h") {
      line.help = true;
      continue;
    }
    if (word == "--stop-on-error") {
      line.stopOnError = true;
      continue;
    }
    const bool takesValue = word == "--reader" || word == "--trace" || word == "-o" ||
                            word == "--output" || word == "--offset" || word == "--length";
    if (!takesValue) {
      line.error = "unknown option " + word;
      return line;
    }
    if (!inlineValue && i + 1 == arguments.size()) {
      line.error = word + " needs a value";
      return line;
    }
    // The next argument is taken as the value even if it starts with '-', so "--reader -x" names a
    // reader "-x".
    const std::string value = inlineValue ? *inlineValue : arguments[++i];
    if (word == "--reader") {
      line.reader = value;
    } else if (word == "--trace") {
      line.tracePath = value;
    } else if (word == "-o" || word == "--output") {
      line.outputPath = value;
    } else {
      const std::optional<std::size_t> number = ParseNumber(value);
      if (!number) {
        line.error = word + " takes a number (decimal, or hex after 0x), not \"" + value + "\"";
        return line;
      }
      (word == "--offset" ? line.offset : line.length) = number;
    }
  }
  return line;
}

std::string Spaced(const std::uint8_t* bytes, std::size_t count) {
  std::string text = BytesToHex(bytes, static_cast<std::int32_t>(count), 1);
  // Drops the last character BytesToHex leaves after the final byte, so two bytes show as "90 00".
  if (!text.empty()) text.pop_back();
  return text;
}

std::string Spaced(const std::vector<std::uint8_t>& bytes) {
  return Spaced(bytes.data(), bytes.size());
}

// "90 00 (Normal processing)": what the words mean after a command with this instruction byte.
std::string WordsText(std::uint8_t ins, std::uint8_t sw1, std::uint8_t sw2) {
  const std::string meaning = StatusWordMeaning(ins, sw1, sw2);
  return Spaced(std::vector<std::uint8_t>{sw1, sw2}) +
         (meaning.empty() ? "" : " (" + meaning + ")");
}

// A command as the output shows it: a PIN command's data as "**", as the trace shows it.
std::string CommandText(const std::vector<std::uint8_t>& command) {
  // A PIN command with no data (5 bytes or fewer) is shown whole. Otherwise the 5 header bytes are
  // shown and then one "**" per data byte, so a 13-byte VERIFY shows its header and eight "**".
  if (!CarriesPin(command.data(), command.size()) || command.size() <= 5) return Spaced(command);
  std::string text = Spaced(command.data(), 5);
  for (std::size_t i = 5; i < command.size(); ++i) text += " **";
  return text;
}

// At most `limit` bytes of the file.
bool ReadFile(const std::string& path, std::string& content,
              std::size_t limit = static_cast<std::size_t>(-1)) {
  // A file that cannot be opened returns false and leaves `content` as it was.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  char buffer[4096];
  content.clear();
  // Reads in 4 KiB blocks until the limit or the end of the file. Reaching the end sets failbit
  // but not badbit, so only a real read error makes the result false.
  while (content.size() < limit && file) {
    file.read(buffer,
              static_cast<std::streamsize>(std::min(sizeof buffer, limit - content.size())));
    content.append(buffer, static_cast<std::size_t>(file.gcount()));
  }
  return !file.bad();
}

// What the file system says `path` is, before it is opened.
SourceKind KindOf(const std::string& path) {
  // Uses the error_code form, so it never throws; a path whose status cannot be read counts as
  // Missing. status follows symbolic links, so a link to a regular file is Regular.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return SourceKind::Missing;
  if (std::filesystem::is_directory(status)) return SourceKind::Directory;
  return std::filesystem::is_regular_file(status) ? SourceKind::Regular : SourceKind::Other;
}

// Written beside the target and renamed over it, so that a failed write never leaves half a
// file where a good one was.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".telvar-tool-part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushes before the check, so that an error in writing the buffered bytes is seen here and
    // not lost in the close.
    file.flush();
    if (!file) {
      file.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  // If the rename fails, the part file is removed and the target is left as the rename left it.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Returns true for every step and shows nothing; the tool reports only each transfer's final
// result.
class NoProgress : public TransferProgress {
 public:
  bool Advance(std::size_t, std::size_t) override { return true; }
};

// One PIN command: the instruction, P2 for CHV 1 and CHV 2, and the secrets in the order the
// command's data holds their blocks.
struct PinCommand {
  // `p2` is indexed by the CHV's number minus one. Each prompt asks for one secret, and the
  // secrets' PIN blocks are joined in the order of `prompts`.
  const char* word;
  Instruction instruction;
  int p2[2];
  std::vector<const char*> prompts;  // "%d" stands for the CHV's number
};

// change and unblock take two secrets, the others one. Prompts without "%d" simply ignore the CHV
// number passed to snprintf.
const PinCommand kPinCommands[] = {
    {"verify", Instruction::VerifyChv, {0x01, 0x02}, {"PIN of CHV %d: "}},
    {"change", Instruction::ChangeChv, {0x01, 0x02}, {"Current PIN of CHV %d: ", "New PIN: "}},
    // UNBLOCK CHV names CHV 1 with P2 00.
    {"unblock", Instruction::UnblockChv, {0x00, 0x02}, {"PUK of CHV %d: ", "New PIN: "}},
    {"enable", Instruction::EnableChv, {0x01, 0x02}, {"PIN of CHV %d: "}},
    {"disable", Instruction::DisableChv, {0x01, 0x02}, {"PIN of CHV %d: "}},
};

// A linear search by exact word; it returns null when no PIN command has that name.
const PinCommand* FindPinCommand(const std::string& word) {
  for (const PinCommand& command : kPinCommands) {
    if (word == command.word) return &command;
  }
  return nullptr;
}

// One run of the program: the connection it opens and the sub-command it carries out.
class ToolRun {
 public:
  // Keeps references: the pcsc, the line and the streams must outlive the run.
  ToolRun(Pcsc& pcsc, const CommandLine& line, Streams& streams)
      : pcsc_(pcsc), line_(line), out_(streams.out), err_(streams.err), secrets_(streams.secrets) {}
  // Closing in the destructor releases the card and context on every return path of Run.
  ~ToolRun() { Close(); }

  // Expects at least one word; RunTelvarTool refuses an empty line before a ToolRun exists. send
  // takes any number of words (one or more) because the APDU's bytes may be split across them.
  int Run() {
    const std::string& command = line_.words[0];
    if (command == "readers") return Operands(0) ? Readers() : Usage();
    if (command == "atr") return Operands(0) ? WithCard([this] { return Atr(); }) : Usage();
    if (command == "read") return Operands(1) ? Read() : Usage();
    if (command == "restore") return Operands(2) ? Restore() : Usage();
    if (command == "send") return line_.words.size() >= 2 ? Send() : Usage();
    if (command == "run") return Operands(1) ? RunScript() : Usage();
    if (const PinCommand* pin = FindPinCommand(command)) {
      return Operands(1) ? PinCommandRun(*pin) : Usage();
    }
    return UsageError("unknown command \"" + command + "\"");
  }

  int UsageError(const std::string& message) {
    err_ << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
    return kExitUsage;
  }

 private:
  // True only for exactly `count` operands after the sub-command.
  bool Operands(std::size_t count) const { return line_.words.size() == count + 1; }

  int Usage() { return UsageError("wrong number of operands for \"" + line_.words[0] + "\""); }

  int PcscFailure(const std::string& what, PcscResult code) {
    err_ << kProgram << ": " << what << ": " << PcscErrorText(code) << "\n";
    return kExitPcsc;
  }

  // The card's words on standard output when they are 90 00, on standard error otherwise.
  int CardAnswer(std::uint8_t ins, std::uint8_t sw1, std::uint8_t sw2) {
    // Only 90 00 counts as success; any other pair, 61 xx included, is kExitCardAnswer.
    const bool ok = sw1 == 0x90 && sw2 == 0x00;
    (ok ? out_ : err_) << WordsText(ins, sw1, sw2) << "\n";
    return ok ? kExitSuccess : kExitCardAnswer;
  }

  int OpenContext() {
    const PcscResult code = pcsc_.EstablishContext(kScopeUser, card_.hContext);
    // On failure the context is zeroed so that Close does not release a handle it was never given.
    if (code != 0) {
      card_.hContext = 0;
      return PcscFailure("the PC/SC service is not available", code);
    }
    return kExitSuccess;
  }

  int ListReaders(std::vector<std::string>& names) {
    std::string list;
    std::uint32_t length = 0;
    const PcscResult code = pcsc_.ListReaders(card_.hContext, list, length);
    // "No readers available" is not a failure of its own; it ends below with the same message as
    // an empty list, and kExitPcsc.
    if (code != 0 && code != kNoReadersAvailable) {
      return PcscFailure("listing the readers failed", code);
    }
    names = code == 0 ? SplitReaderList(list) : std::vector<std::string>();
    if (names.empty()) {
      err_ << kProgram << ": no reader is connected\n";
      return kExitPcsc;
    }
    return kExitSuccess;
  }

  int Readers() {
    std::vector<std::string> names;
    if (const int status = OpenContext(); status != kExitSuccess) return status;
    if (const int status = ListReaders(names); status != kExitSuccess) return status;
    for (const std::string& name : names) out_ << VisibleText(name) << "\n";
    return kExitSuccess;
  }

  // Connects to the reader the command line names (the first listed by default), in shared
  // mode with T=0 or T=1, then runs `work` on the card.
  template <typename Work>
  int WithCard(Work work) {
    std::vector<std::string> names;
    if (const int status = OpenContext(); status != kExitSuccess) return status;
    if (const int status = ListReaders(names); status != kExitSuccess) return status;
    // A prefix match that takes the first listed reader that fits: --reader "Reader" with "Reader
    // 0" and "Reader 1" picks "Reader 0". Without --reader, the first name matches.
    const auto chosen = std::find_if(names.begin(), names.end(), [this](const std::string& name) {
      return !line_.reader || name.compare(0, line_.reader->size(), *line_.reader) == 0;
    });
    if (chosen == names.end()) {
      // *line_.reader is set here: without --reader the first name always matches, and ListReaders
      // has already refused an empty list.
      err_ << kProgram << ": no reader's name starts with \"" << VisibleText(*line_.reader)
           << "\"; the readers are:\n";
      for (const std::string& name : names) err_ << "  " << VisibleText(name) << "\n";
      return kExitPcsc;
    }
    // The name is kept before connecting so that the messages and the card layers can use it.
    card_.ReaderName = *chosen;
    const PcscResult code = pcsc_.Connect(card_.hContext, card_.ReaderName, kShareShared,
                                          kProtocolT0OrT1, card_.hCard, card_.ActiveProtocol);
    if (code != 0) {
      // Zeroed on failure so that Close does not disconnect a card it never had.
      card_.hCard = 0;
      return PcscFailure("connecting to \"" + VisibleText(card_.ReaderName) + "\" failed", code);
    }
    return work();
  }

  void Close() {
    // Disconnects the card before releasing its context, then zeroes both so that a second call
    // does nothing.
    if (card_.hCard != 0) pcsc_.Disconnect(card_.hCard, kLeaveCard);
    if (card_.hContext != 0) pcsc_.ReleaseContext(card_.hContext);
    card_.hCard = 0;
    card_.hContext = 0;
  }

  int Atr() {
    std::uint32_t state = 0, protocol = 0;
    std::array<std::uint8_t, kAtrBufferSize> buffer{};
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    const PcscResult code = pcsc_.Status(card_.hCard, state, protocol, buffer.data(), length);
    if (code != 0) return PcscFailure("asking the card's status failed", code);
    const std::optional<std::vector<std::uint8_t>> atr = std::vector<std::uint8_t>(
        buffer.begin(), buffer.begin() + std::min<std::size_t>(length, buffer.size()));
    out_ << "ATR: " << AtrText(atr->data(), atr->size()) << "\n\n"
         << FormatAtrDecoding(DecodeAtr(*atr)) << "\n";
    const std::optional<KnownAtrListFile> list = ReadKnownAtrList(KnownAtrListLocations());
    // A missing list of known ATRs is not an error: the decoding is shown and the run succeeds
    // with a note.
    if (!list) {
      out_ << "Card: the list of known ATRs (smartcard_list.txt, from pcsc-tools) is not "
              "installed.\n";
      return kExitSuccess;
    }
    const std::vector<std::string> names =
        KnownAtrDescriptions(ParseKnownAtrList(list->text), atr->data(), atr->size());
    if (names.empty()) out_ << "Card: not in the list of known ATRs (" << list->path << ").\n";
    for (const std::string& name : names) out_ << "Card: " << name << "\n";
    return kExitSuccess;
  }

  // One command as the user wrote it; the answer's status words are its last two bytes.
  PcscResult Exchange(const std::vector<std::uint8_t>& command, std::vector<std::uint8_t>& answer) {
    std::string bytes;
    // At most kAnswerRoom bytes are taken. `answer` is filled even on a PC/SC error, so callers
    // must check the code first.
    const PcscResult code = ExchangeBytes(pcsc_, card_, command.data(), command.size(),
                                          static_cast<std::uint32_t>(kAnswerRoom), bytes);
    answer.assign(bytes.begin(), bytes.end());
    return code;
  }

  // The exit status for a failed chunk of Card Data's transfers.
  static int StatusOf(const ChunkFailure& failure) {
    return failure.cause.code != 0 ? kExitPcsc : kExitCardAnswer;
  }

  int Read() {
    const std::optional<int> file = ParseCardFile(line_.words[1]);
    if (!file) return UsageError(FileError(line_.words[1]));
    // Either option switches to ReadPart. Say the file held 512 bytes: --offset 500 alone reads 12
    // bytes, while --offset 500 --length 20 is refused before the card is touched.
    if (line_.offset || line_.length) {
      const std::size_t size = kCardFileSizes[*file];
      const std::size_t offset = line_.offset.value_or(0);
      if (offset >= size) {
        return UsageError("--offset " + std::to_string(offset) + " is past the end of " +
                          CardFileName(*file) + " (" + std::to_string(size) + " bytes)");
      }
      const std::size_t length = line_.length.value_or(size - offset);
      // A zero length is refused as well as one past the end; length > size - offset cannot
      // underflow, because offset < size was checked first.
      if (length == 0 || length > size - offset) {
        return UsageError("--length " + std::to_string(length) + " from offset " +
                          std::to_string(offset) + " does not fit " + CardFileName(*file) + " (" +
                          std::to_string(size) + " bytes)");
      }
      return WithCard([&] { return ReadPart(*file, offset, length); });
    }
    // Card Data's read holds the card and selects the file again for every chunk.
    return WithCard([&] { return ReadWhole(*file); });
  }

  int ReadWhole(int file) {
    NoProgress progress;
    const ReadResult result = ReadWholeFile(pcsc_, card_, file, progress);
    if (!result.complete) {
      // The report goes to standard error on both paths, so that standard output holds only the
      // dump. A result with no failure recorded still exits as a card answer.
      err_ << kProgram << ": " << ReadReport(result) << "\n";
      return result.failure ? StatusOf(*result.failure) : kExitCardAnswer;
    }
    err_ << ReadReport(result) << "\n";
    return Deliver(result.bytes, 0);
  }

  // A part of a file, through the command layer: the card held and the file selected again
  // for each chunk, as the card panel reads.
  int ReadPart(int file, std::size_t offset, std::size_t length) {
    const std::string name = CardFileName(file);
    // The file's two-byte identifier: 0x9F, then the file number 0 to 4.
    const std::string fileId{static_cast<char>(0x9F), static_cast<char>(file)};
    std::vector<std::uint8_t> bytes;
    for (std::size_t done = 0; done < length;) {
      // Every chunk is kChunkSize bytes except a shorter last one.
      const std::size_t chunk = std::min(kChunkSize, length - done);
      const std::string what = "reading " + std::to_string(chunk) + " bytes of " + name +
                               " at offset " + std::to_string(offset + done) + " (" +
                               std::to_string(done) + " read before it)";
      Response answer;
      // The read runs inside the hold's callback; `answer` is captured by reference and is read
      // only after the hold returns.
      const CardHold hold = HoldingTheCard(pcsc_, card_, fileId, [&] {
        answer = telvar::Send(pcsc_, card_,
                              ReadBinaryCommand(offset + done, static_cast<std::uint8_t>(chunk)));
      });
      // The checks come in this order: the hold itself, the file's selection, the transfer, and
      // then the answer.
      if (hold.begun != 0) return PcscFailure("the card could not be held", hold.begun);
      if (!hold.worked) return Refused("selecting " + name, *hold.selected);
      if (answer.code != 0) return PcscFailure(what + " failed", answer.code);
      // A chunk that is shorter than asked is refused, even with 90 00.
      if (!answer.Ok() || answer.Data().size() != chunk) return Refused(what, answer);
      bytes.insert(bytes.end(), answer.Data().begin(), answer.Data().end());
      done += chunk;
    }
    err_ << "Read " << bytes.size() << " bytes of " << name << " from offset " << offset << ".\n";
    // The offset is passed on so that the dump's addresses start where the part starts in the
    // file.
    return Deliver(bytes, offset);
  }

  int Refused(const std::string& what, const Response& answer) {
    if (answer.code != 0) return PcscFailure(what + " failed", answer.code);
    err_ << kProgram << ": " << what << ": ";
    // With no status words, only the answer's length can be reported; otherwise the words are
    // shown with their meaning for this command's instruction.
    if (!answer.Answered()) {
      err_ << "the card's answer of " << answer.bytes.size() << " bytes holds no status words\n";
    } else {
      err_ << "the card answered "
           << WordsText(InsByte(answer.instruction), answer.Sw1(), answer.Sw2()) << "\n";
    }
    return kExitCardAnswer;
  }

  // Bytes read go to the output file (.bin raw, .hex text) or as a hex dump to standard output.
  int Deliver(const std::vector<std::uint8_t>& bytes, std::size_t firstOffset) {
    if (line_.outputPath.empty()) {
      out_ << HexDump(bytes.data(), bytes.size(), firstOffset);
      return kExitSuccess;
    }
    if (!WriteFileAtomically(line_.outputPath,
                             DataFileContent(bytes, FormatForPath(line_.outputPath)))) {
      err_ << kProgram << ": " << line_.outputPath << " could not be written\n";
      // A file that cannot be written exits with the usage status, not the PC/SC one.
      return kExitUsage;
    }
    return kExitSuccess;
  }

  static std::string FileError(const std::string& text) {
    return "\"" + text + "\" is not one of the card's files 9F00 to 9F04 (\"9F 00\" also does)";
  }

  int Restore() {
    const std::optional<int> file = ParseCardFile(line_.words[1]);
    if (!file) return UsageError(FileError(line_.words[1]));
    const std::string& path = line_.words[2];
    const DataFormat format = FormatForPath(path);
    // Card Data's checks, in its order, all before the card is even connected: only a regular
    // file is opened, only as much of it is read as the largest valid one and a byte more, and
    // a refused file sends nothing.
    auto refuse = [&](const std::string& refusal) {
      err_ << kProgram << ": cannot restore from " << path << ": " << refusal << "\n";
      return static_cast<int>(kExitUsage);
    };
    if (const std::string notAFile = SourceKindRefusal(KindOf(path)); !notAFile.empty()) {
      return refuse(notAFile);
    }
    std::string content;
    // Reading one byte past the largest valid size lets SourceSizeRefusal see an oversized file
    // without reading all of it.
    if (!ReadFile(path, content, LargestSource(format, *file) + 1)) {
      return refuse("Cannot read it. Nothing was sent.");
    }
    if (const std::string tooLong = SourceSizeRefusal(format, *file, content.size());
        !tooLong.empty()) {
      return refuse(tooLong);
    }
    const LoadedData loaded = LoadDataFile(content, format);
    if (!loaded.Ok()) return refuse(loaded.error + " Nothing was sent.");
    if (const std::string refusal = RestoreRefusal(*file, loaded.bytes.size()); !refusal.empty()) {
      return refuse(refusal);
    }
    // Card Data's restore holds the card and selects the file again for every chunk.
    return WithCard([&] {
      NoProgress progress;
      const RestoreResult result = RestoreFile(pcsc_, card_, *file, loaded.bytes, progress);
      if (result.complete) {
        out_ << RestoreReport(result) << "\n";
        return static_cast<int>(kExitSuccess);
      }
      err_ << kProgram << ": " << RestoreReport(result) << "\n";
      // A refusal recorded in the result makes it a card answer, whatever the failure says.
      if (!result.refusal.empty()) return static_cast<int>(kExitCardAnswer);
      return result.failure ? StatusOf(*result.failure) : static_cast<int>(kExitCardAnswer);
    });
  }

  int PinCommandRun(const PinCommand& command) {
    const std::string& which = line_.words[1];
    // The CHV is checked before connecting, so a wrong word sends nothing and opens nothing.
    if (which != "chv1" && which != "chv2") {
      return UsageError("\"" + which + "\" is neither chv1 nor chv2");
    }
    const int chv = which == "chv1" ? 1 : 2;
    return WithCard([&] {
      std::string data;
      for (const char* prompt : command.prompts) {
        char text[64];
        std::snprintf(text, sizeof text, prompt, chv);
        std::optional<std::string> secret = secrets_.Read(text);
        // By now the card is connected, but no command has gone to it. The blocks built so far are
        // wiped before leaving.
        if (!secret) {
          WipeSecret(data);
          err_ << kProgram
               << ": standard input ended before every PIN was given; nothing was "
                  "sent\n";
          return static_cast<int>(kExitUsage);
        }
        std::string block = BuildPinBlock(*secret);
        data += block;
        // Each secret and its block are wiped as soon as they are joined into `data`, and `data`
        // itself is wiped right after the send.
        WipeSecret(block);
        WipeSecret(*secret);
      }
      const Response answer =
          telvar::Send(pcsc_, card_,
                       Command(kTelvarClass, command.instruction, 0x00,
                               static_cast<std::uint8_t>(command.p2[chv - 1]), data, 0));
      WipeSecret(data);
      if (answer.code != 0) return PcscFailure("the command failed", answer.code);
      if (!answer.Answered()) return Refused("the command", answer);
      return CardAnswer(InsByte(command.instruction), answer.Sw1(), answer.Sw2());
    });
  }

  int Send() {
    std::string text;
    // The operands are joined with a space after each; the error message drops the last one.
    for (std::size_t i = 1; i < line_.words.size(); ++i) text += line_.words[i] + " ";
    const ParsedApdu apdu = ParseApdu(text);
    if (!apdu.Ok())
      return UsageError("APDU \"" + text.substr(0, text.size() - 1) + "\": " + apdu.error);
    return WithCard([&] {
      std::vector<std::uint8_t> answer;
      const PcscResult code = Exchange(apdu.bytes, answer);
      if (code != 0) return PcscFailure("sending the command failed", code);
      // apdu.bytes[1] is the instruction byte, used to look up the status words' meaning.
      return ShowAnswer(apdu.bytes[1], answer, "");
    });
  }

  // The answer's data on standard output, its status words as CardAnswer shows them.
  int ShowAnswer(std::uint8_t ins, const std::vector<std::uint8_t>& answer,
                 const std::string& prefix) {
    // An answer under two bytes has no status words and counts as a card answer, not a PC/SC
    // failure.
    if (answer.size() < 2) {
      err_ << kProgram << ": the card's answer of " << answer.size()
           << " bytes holds no status words\n";
      return kExitCardAnswer;
    }
    if (answer.size() > 2) out_ << prefix << Spaced(answer.data(), answer.size() - 2) << "\n";
    // Standard output is flushed before the words, which may go to standard error, so that the two
    // keep their order on a terminal.
    out_ << std::flush;
    return CardAnswer(ins, answer[answer.size() - 2], answer.back());
  }

  int RunScript() {
    const std::string& path = line_.words[1];
    std::string content;
    // The whole script is read and parsed before connecting, so a bad script sends nothing.
    if (!ReadFile(path, content)) return UsageError(path + " cannot be read");
    const ParsedScript script = ParseScript(content);
    if (!script.Ok()) {
      err_ << kProgram << ": " << path << ": " << script.error << " Nothing was sent.\n";
      return kExitUsage;
    }
    return WithCard([&] {
      int status = kExitSuccess;
      for (const ScriptStep& step : script.steps) {
        if (step.kind == ScriptStep::Kind::Reset) {
          out_ << "reset\n";
          // A reset step reconnects with kResetCard; if it fails, the run ends as a PC/SC failure.
          const PcscResult code = pcsc_.Reconnect(card_.hCard, kShareShared, kProtocolT0OrT1,
                                                  kResetCard, card_.ActiveProtocol);
          if (code != 0) return PcscFailure("line " + std::to_string(step.line) + ": reset", code);
          continue;
        }
        out_ << "> " << CommandText(step.apdu) << "\n";
        std::vector<std::uint8_t> answer;
        const PcscResult code = Exchange(step.apdu, answer);
        // A PC/SC error always stops the run. A refusal stops it only with --stop-on-error;
        // otherwise the run goes on and exits with kExitCardAnswer if any step was refused.
        if (code != 0) return PcscFailure("line " + std::to_string(step.line), code);
        if (ShowAnswer(step.apdu[1], answer, "< ") != kExitSuccess) {
          status = kExitCardAnswer;
          if (line_.stopOnError) {
            err_ << kProgram << ": stopped at line " << step.line << "\n";
            return status;
          }
        }
      }
      return status;
    });
  }

  Pcsc& pcsc_;
  const CommandLine& line_;
  std::ostream& out_;
  std::ostream& err_;
  SecretInput& secrets_;
  // The connection state. hContext and hCard are non-zero only while open, which is what Close
  // tests.
  Module1 card_;
};

}  // namespace

std::optional<int> ParseCardFile(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    // Spaces are dropped and lower case is raised, so "9f 03" becomes "9F03" and yields 3.
    if (c != ' ') digits += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  // Only 9F00 to 9F04 are accepted; the result indexes kCardFileSizes.
  if (digits.size() != 4 || digits.compare(0, 3, "9F0") != 0) return std::nullopt;
  if (digits[3] < '0' || digits[3] > '4') return std::nullopt;
  return digits[3] - '0';
}

std::string UsageText() {
  return "Usage: telvar-tool [OPTIONS] COMMAND [OPERANDS]\n"
         "Talks to a TELVAR card through the PC/SC service.\n"
         "\n"
         "Commands:\n"
         "  readers                  list the readers, one per line\n"
         "  atr                      the card's ATR, its decoding and the card's name\n"
         "  read FILE                read a whole file (9F00 to 9F04, or \"9F 00\"): a hex dump\n"
         "                           on standard output, or into the file of -o\n"
         "  restore FILE IN          write IN (.bin raw, .hex text) into FILE from offset 0,\n"
         "                           every chunk read back and compared\n"
         "  verify chv1|chv2         verify a PIN\n"
         "  change chv1|chv2         change a PIN (the current one, then the new one)\n"
         "  unblock chv1|chv2        unblock a PIN with its PUK (the PUK, then the new PIN)\n"
         "  enable chv1|chv2         enable a PIN\n"
         "  disable chv1|chv2        disable a PIN\n"
         "  send APDU                send one command in hex and show the answer\n"
         "  run SCRIPT               run a scriptor script (the trace's saved form)\n"
         "\n"
         "Options:\n"
         "  --reader NAME            the reader whose name starts with NAME (default: the first)\n"
         "  -o, --output OUT         read: write the bytes to OUT (.hex: hex text; else raw)\n"
         "  --offset N, --length N   read: only these bytes (decimal, or hex after 0x)\n"
         "  --stop-on-error          run: stop at the first answer other than 90 00\n"
         "  --trace FILE             write the run's PC/SC trace to FILE as a scriptor script\n"
         "  -h, --help               show this help\n"
         "\n"
         "PINs and PUKs are read from standard input, one per line (without echo on a\n"
         "terminal), and never printed.\n"
         "\n"
         "Exit status: 0 the card answered 90 00 (or the whole job succeeded); 1 the card\n"
         "answered anything else; 2 a usage error (nothing sent); 3 a PC/SC failure (no\n"
         "service, no such reader, no card).\n";
}

int RunTelvarTool(Pcsc& pcsc, const std::vector<std::string>& arguments, Streams& streams) {
  const CommandLine line = ParseCommandLine(arguments);
  // Help comes first, but parsing stops at the first error: "--help --bogus" shows help, while
  // "--bogus --help" is a usage error.
  if (line.help) {
    streams.out << UsageText();
    return kExitSuccess;
  }
  if (!line.error.empty() || line.words.empty()) {
    streams.err << kProgram << ": " << (line.error.empty() ? "no command" : line.error) << "\nTry '"
                << kProgram << " --help'.\n";
    return kExitUsage;
  }
  if (line.tracePath.empty()) return ToolRun(pcsc, line, streams).Run();

  PcscTrace trace(kTraceCapacity);
  TracingPcsc tracing(pcsc, trace);
  // The ToolRun is a temporary destroyed at the end of this statement. Its Close runs before the
  // trace is written, so the trace includes the disconnect and release.
  const int status = ToolRun(tracing, line, streams).Run();
  if (!WriteFileAtomically(line.tracePath, ScriptorScript(trace))) {
    streams.err << kProgram << ": the trace could not be written to " << line.tracePath << "\n";
    // A trace that cannot be written turns a success into the usage status, but keeps a failing
    // run's own status.
    return status == kExitSuccess ? kExitUsage : status;
  }
  return status;
}

}  // namespace telvar::tool
