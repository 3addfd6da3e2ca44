/*
 * Runs the card panel's file, memory and PIN commands against the card, driven by the values its
 * view supplies and reported back through the view's messages. Select, Read and Write Binary go
 * through HoldingTheCard, which holds the card and, for Read and Write, selects the user's file
 * again first. PIN commands come from a table of rows keyed by PinCommand; each row says which
 * values to ask for and how to order their blocks. Only a Select File answered with SW1 0x90 sets
 * the remembered file, and PIN data is wiped once the command has run.
 */
#include "panel/CardPanel.h"

#include <vector>

#include "card/Command.h"
#include "card/Conversions.h"
#include "card/Instructions.h"
#include "panel/CardCommands.h"

namespace telvar {

namespace {

const char kPinPrompt[] = "Please enter the pincode";
const char kPukPrompt[] = "Please enter the PUK Code";

// Which default the PIN dialog offers for one entry (see DefaultFor).
enum class Value { Chv1, Chv2, NewPin, Puk };

struct PinEntry {
  Value value;
  const char* message;  // shown before the dialog, or null
  const char* prompt;
};

struct PinCommandRow {
  Instruction instruction;
  int p2;
  int p3;
  // P3 follows the number of entries: 0x08 for one block, 0x10 for two.
  std::vector<PinEntry> entries;  // asked in this order
  // Entries ask for the new PIN first and the PUK second, but the data carries the PUK's block
  // first.
  bool pukFirst;                  // UnBlock sends the PUK's block before the new PIN's
  const char* changedText;        // second message when SW1 is 0x90, or null
  const char* unchangedText;
};

// Indexed by the enum's value, so the rows must stay in PinCommand's declared order (VerifyChv1
// first, UnblockChv2 last); a new command needs its row at the matching place.
const PinCommandRow& Row(PinCommand command) {
  static const PinEntry chv1{Value::Chv1, nullptr, kPinPrompt};
  static const PinEntry chv2{Value::Chv2, nullptr, kPinPrompt};
  static const PinCommandRow rows[] = {
      {Instruction::VerifyChv, 0x01, 0x08, {chv1}, false, nullptr, nullptr},
      {Instruction::VerifyChv, 0x02, 0x08, {chv2}, false, nullptr, nullptr},
      {Instruction::EnableChv, 0x01, 0x08, {chv1}, false, nullptr, nullptr},
      // Disable CHV 1 goes out with the Change CHV instruction byte (0x24), as it always has.
      {Instruction::ChangeChv, 0x01, 0x08, {chv1}, false, nullptr, nullptr},
      {Instruction::ChangeChv,
       0x01,
       0x10,
       {{Value::Chv1, "At the next screen enter the Current Pincode", kPinPrompt},
        {Value::NewPin, "At the next screen enter the NEW Pincode", kPinPrompt}},
       false,
       "Pincode changed.",
       "Pincode has not been changed."},
      {Instruction::ChangeChv,
       0x02,
       0x10,
       {{Value::Chv2, "At the next screen enter the Current Pincode", kPinPrompt},
        {Value::NewPin, "At the next screen enter the NEW Pincode", kPinPrompt}},
       false,
       "Pincode changed.",
       "Pincode has not been changed."},
      {Instruction::UnblockChv,
       0x00,
       0x10,
       {{Value::Chv1, "At the next screen enter the New Pincode", kPinPrompt},
        {Value::Puk, "At the next screen enter the Current PUK 1", kPukPrompt}},
       true,
       "PIN code has been changed.",
       "PIN code has not been changed."},
      {Instruction::UnblockChv,
       0x02,
       0x10,
       {{Value::Chv2, "At the next screen enter the New Pincode", kPinPrompt},
        {Value::Puk, "At the next screen enter the Current PUK 2", kPukPrompt}},
       true,
       "PIN code has been changed.",
       "PIN code has not been changed."},
  };
  return rows[static_cast<int>(command)];
}

// Puk leaves the switch and falls to the last return, so every Value yields a default.
const std::string& DefaultFor(const PinDefaults& defaults, Value value) {
  switch (value) {
    case Value::Chv1:
      return defaults.chv1;
    case Value::Chv2:
      return defaults.chv2;
    case Value::NewPin:
      return defaults.newPin;
    case Value::Puk:
      break;
  }
  return defaults.puk;
}

}  // namespace

// Each file command holds the card through the command layer, which selects the user's file
// again inside the transaction once the user has selected one through the panel (see
// HoldingTheCard). Messages come after the transaction has ended.
template <typename Exchange>
bool CardPanel::HoldingTheCard(const char* command, bool selectAgain, Exchange exchange) {
  // The remembered file is passed only when asked for and one has been accepted; otherwise nothing
  // is selected again.
  const CardHold hold = telvar::HoldingTheCard(
      pcsc_, card_, selectAgain ? selectedFile_ : std::nullopt, [&] { exchange(); });
  std::string notSent;
  // Three cases in order: the hold itself could not begin, the reselect got no answer, or the
  // reselect was answered without success. In each the exchange did not run and the user is told
  // why.
  if (hold.begun != 0) {
    CommandOutcome failed;
    failed.code = hold.begun;
    notSent = CommandFailureText(failed);
  } else if (!hold.worked && !hold.selected->Answered()) {
    notSent = CommandFailureText(OutcomeOf(*hold.selected));
  } else if (!hold.worked) {
    StatusWordsRecord words;
    words.Sw1 = hold.selected->Sw1();
    words.Sw2 = hold.selected->Sw2();
    notSent = std::string(command) + " was not sent: selecting the file " +
              BytesToHex(reinterpret_cast<const std::uint8_t*>(selectedFile_->data()), 2, 1) +
              "again was answered " + ResponseMessage(words, false) + ".";
  }
  if (!notSent.empty()) Show(notSent);
  // True only when none of the cases above applied.
  return notSent.empty();
}

void CardPanel::SelectFile() {
  const int option = view_.SelectedFileOption();
  // With no option checked (-1) the FileId from the previous command is sent again.
  if (option >= 0 && option <= 4) {
    exchange_.FileId = std::string{static_cast<char>(0x9F), static_cast<char>(option)};
  }
  CommandOutcome outcome;
  // Select File does not reselect the old file, since it replaces it.
  if (!HoldingTheCard("Select File", false, [&] {
        outcome = RunCardCommand(pcsc_, card_, exchange_, Instruction::SelectFile, 0x00, 0x00, 0x02,
                                 exchange_.FileId.str(), 7);
      }))
    return;
  if (!outcome.answered) {
    Show(CommandFailureText(outcome));
    return;
  }
  // Only SW1 0x90 records the file; any other answer leaves the earlier selection in place.
  if (exchange_.StatusWords.Sw1 == 0x90) selectedFile_ = exchange_.FileId.str();
  if (exchange_.StatusWords.Sw1 == 0x94 && exchange_.StatusWords.Sw2 == 0x04) {
    // For 94 04 this message comes first, then the status words are shown too.
    Show("File ID Not Found");
  }
  Show(ResponseMessage(exchange_.StatusWords, false));
}

void CardPanel::ReadBinary() {
  const int offset = view_.OffsetValue();
  const int length = view_.LengthValue();
  CommandOutcome outcome;
  if (!HoldingTheCard("Read Binary", true, [&] {
        outcome = RunCardCommand(pcsc_, card_, exchange_, Instruction::ReadBinary, OffsetP1(offset),
                                 OffsetP2(offset), length, "", 5);
      }))
    return;
  if (!outcome.answered) {
    Show(CommandFailureText(outcome));  // the data field keeps what it held
    return;
  }
  // The received bytes minus the two status bytes; a length of 16 answered with 18 bytes keeps 16.
  exchange_.SendBuffer = std::string_view(exchange_.RecvBuffer.str())
                             .substr(0, static_cast<std::size_t>(exchange_.ResponseLength - 2));
  view_.SetText2Bytes(exchange_.SendBuffer.str().substr(0, 255));
  Show(ResponseMessage(exchange_.StatusWords, false));
}

void CardPanel::WriteBinary() {
  const int offset = view_.OffsetValue();
  const int length = view_.LengthValue();
  // Only the bytes within the length are sent, so only they must have a byte value.
  const std::optional<std::string> text = view_.Text2Bytes(static_cast<std::size_t>(length));
  if (!text) {
    Show(
        "Write Binary: the data holds a character that is not a single byte (0 to 255). "
        "Nothing was sent.");
    return;
  }
  // The data field may hold more than `length` characters; only the first `length` go out.
  const std::string data = text->substr(0, static_cast<std::size_t>(length));
  CommandOutcome outcome;
  if (!HoldingTheCard("Write Binary", true, [&] {
        outcome = RunCardCommand(pcsc_, card_, exchange_, Instruction::UpdateBinary,
                                 OffsetP1(offset), OffsetP2(offset), length, data, length + 5);
      }))
    return;
  Show(outcome.answered ? ResponseMessage(exchange_.StatusWords, false)
                        : CommandFailureText(outcome));
}

void CardPanel::RunPinCommand(PinCommand command) {
  const PinCommandRow& row = Row(command);
  static_assert(
      RowOf(Instruction::VerifyChv).carriesPin && RowOf(Instruction::ChangeChv).carriesPin &&
          RowOf(Instruction::DisableChv).carriesPin && RowOf(Instruction::EnableChv).carriesPin &&
          RowOf(Instruction::UnblockChv).carriesPin,
      "the trace masks the PIN commands' data by the instruction table");
  // Every block built so far is wiped on every return path, cancelled or sent.
  std::vector<std::string> blocks;
  auto wipeAll = [&] {
    for (std::string& block : blocks) WipeSecret(block);
  };
  for (const PinEntry& entry : row.entries) {
    if (entry.message != nullptr) Show(entry.message);
    std::optional<std::string> pin = view_.AskPin(entry.prompt, DefaultFor(defaults_, entry.value));
    if (!pin) {  // closed without OK: the command is cancelled, nothing is sent
      wipeAll();
      return;
    }
    blocks.push_back(BuildPinBlock(*pin));
    // The plain PIN is wiped as soon as its block exists.
    WipeSecret(*pin);
  }
  // Two entries with pukFirst send block 1 then block 0; two entries without it send 0 then 1; one
  // entry sends block 0 alone.
  std::string data = row.pukFirst ? blocks[1] + blocks[0] : blocks[0];
  if (blocks.size() == 2 && !row.pukFirst) data += blocks[1];

  const CommandOutcome outcome = RunCardCommand(pcsc_, card_, exchange_, row.instruction, 0x00,
                                                row.p2, row.p3, data, row.p3 + 5);
  WipeSecret(data);
  wipeAll();
  exchange_.SendBuffer = "";  // the PIN blocks do not outlive the command

  // Counts as changed only when the card answered and its status words pass ResponseIsOk.
  const bool changed = outcome.answered && ResponseIsOk(exchange_.StatusWords);
  Show(outcome.answered ? ResponseMessage(exchange_.StatusWords, true)
                        : CommandFailureText(outcome));
  // Only the Change and UnBlock rows carry this second message.
  if (row.changedText != nullptr) Show(changed ? row.changedText : row.unchangedText);
}

}  // namespace telvar
