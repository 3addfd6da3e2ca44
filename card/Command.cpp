/*
 * Builds the card's short-form commands, sends them through Pcsc and reads the answers. Send
 * refuses a command that does not fit, assembles its APDU and passes it to ExchangeBytes with
 * AnswerRoom as the room. When the instruction carries a PIN, Send then wipes its copy.
 * ExchangeBytes caps the room at a 257-byte local area and stores the call's result in the card
 * state's LastResult. HoldingTheCard runs work inside a PC/SC transaction, first selecting the
 * named file when there is one.
 */
#include "card/Command.h"

#include <algorithm>
#include <array>

#include "card/PcscConstants.h"
#include "card/Secret.h"
#include "card/StatusWords.h"

namespace telvar {

namespace {

// The most a command's answer can hold: 255 data bytes and the status words.
constexpr std::size_t kLargestAnswer = 0xFF + 2;

}  // namespace

Command::Command(std::uint8_t cla, Instruction instruction, std::uint8_t p1, std::uint8_t p2,
                 std::string data, std::uint8_t le)
    : cla(cla), instruction(instruction), p1(p1), p2(p2), data(std::move(data)), le(le) {}

Command::~Command() {
  // The wipe follows the instruction's table row, not the content, so the data of other
  // instructions is left as it is.
  if (RowOf(instruction).carriesPin) WipeSecret(data);
}

std::uint8_t Command::P3() const {
  // Eight data bytes give P3 = 8. With no data, ReadBinaryCommand with length 16 gives P3 = 16.
  return data.empty() ? le : static_cast<std::uint8_t>(data.size());
}

std::string Command::Apdu() const {
  std::string apdu;
  apdu.reserve(5 + data.size());  // in one place: a PIN leaves no copy behind in a grown string
  apdu = {static_cast<char>(cla), static_cast<char>(InsByte(instruction)), static_cast<char>(p1),
          static_cast<char>(p2), static_cast<char>(P3())};
  apdu += data;
  return apdu;
}

std::uint32_t Command::AnswerRoom() const {
  // With no data and le 16, max(255, 18) is 255; le 255 gives 257; any data gives 255.
  // ExchangeBytes then caps the room at 257.
  return std::max<std::uint32_t>(0xFF, data.empty() ? le + 2u : 2u);
}

Command SelectFileCommand(std::string_view fileId) {
  return Command(kTelvarClass, Instruction::SelectFile, 0x00, 0x00, std::string(fileId), 0);
}

Command ReadBinaryCommand(std::size_t offset, std::uint8_t length) {
  // Offset 0x0123 gives P1 0x01 and P2 0x23.
  return Command(kTelvarClass, Instruction::ReadBinary, static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(offset & 0xFF), std::string(), length);
}

Command UpdateBinaryCommand(std::size_t offset, std::string data) {
  return Command(kTelvarClass, Instruction::UpdateBinary, static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(offset & 0xFF), std::move(data), 0);
}

Command GetResponseCommand(std::uint8_t length) {
  return Command(kTelvarClass, Instruction::GetResponse, 0x00, 0x00, std::string(), length);
}

std::uint8_t Response::Sw1() const {
  return Answered() ? static_cast<std::uint8_t>(bytes[bytes.size() - 2]) : 0;
}

std::uint8_t Response::Sw2() const {
  return Answered() ? static_cast<std::uint8_t>(bytes[bytes.size() - 1]) : 0;
}

std::string_view Response::Data() const {
  if (!Answered()) return {};
  return std::string_view(bytes).substr(0, bytes.size() - 2);
}

std::string Response::Meaning() const {
  if (!Answered()) return "";
  return StatusWordMeaning(InsByte(instruction), Sw1(), Sw2());
}

PcscResult ExchangeBytes(Pcsc& pcsc, Module1& card, const std::uint8_t* apdu, std::size_t length,
                         std::uint32_t room, std::string& answer) {
  // Zero at the start of every call: a failed call that leaves the length offered in place
  // yields zero bytes, never an earlier answer.
  std::array<std::uint8_t, kLargestAnswer> area{};
  // A room above 257 would let Transmit write past the local area.
  room = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(area.size()));
  std::uint32_t received = room;
  card.LastResult = pcsc.Transmit(card.hCard, card.ActiveProtocol, apdu,
                                  static_cast<std::uint32_t>(length), area.data(), received);
  // Whatever the call returned, go on with the length it left (at most the room offered).
  answer.assign(reinterpret_cast<const char*>(area.data()), std::min(received, room));
  return card.LastResult;
}

Response Send(Pcsc& pcsc, Module1& card, const Command& command) {
  Response response;
  response.instruction = command.instruction;
  // A refused command comes back with sent false and code 0, so Answered is false.
  if (!command.Fits()) return response;
  std::string apdu = command.Apdu();
  response.sent = true;
  response.code = ExchangeBytes(pcsc, card, reinterpret_cast<const std::uint8_t*>(apdu.data()),
                                apdu.size(), command.AnswerRoom(), response.bytes);
  // Apdu copied the PIN into this local string, which the Command's destructor does not reach.
  if (RowOf(command.instruction).carriesPin) WipeSecret(apdu);
  return response;
}

bool SelectTaken(const Response& selected) {
  return selected.Answered() &&
         ((selected.Sw1() == 0x90 && selected.Sw2() == 0x00) || selected.Sw1() == 0x9F);
}

CardHold HoldingTheCard(Pcsc& pcsc, Module1& card, const std::optional<std::string>& file,
                        const std::function<void()>& work) {
  return HoldingTheCard(pcsc, card, file, [&work](const CardHold&) { work(); });
}

CardHold HoldingTheCard(Pcsc& pcsc, Module1& card, const std::optional<std::string>& file,
                        const std::function<void(const CardHold& hold)>& work) {
  CardHold hold;
  hold.begun = pcsc.BeginTransaction(card.hCard);
  // When the transaction did not begin, nothing is selected or run and EndTransaction is not
  // called.
  if (hold.begun != 0) return hold;
  if (file) hold.selected = Send(pcsc, card, SelectFileCommand(*file));
  // With no file named there is no select to check, so the work always runs.
  if (!hold.selected || SelectTaken(*hold.selected)) {
    work(hold);
    hold.worked = true;
  }
  pcsc.EndTransaction(card.hCard, pcsc::kLeaveCard);
  return hold;
}

}  // namespace telvar
