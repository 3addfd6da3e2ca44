// The virtual reader driver as pcscd and its clients meet it, on a private pcscd.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <reader.h>
#include <winscard.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "sim/TelvarCard.h"
#include "tests/support/PrivatePcscd.h"

namespace telvar {
namespace {

using ::testing::HasSubstr;
using testing::PrivatePcscd;

// One client of the private pcscd, with its own context, connected to one reader.
class Client {
 public:
  explicit Client(int reader) {
    EXPECT_EQ(pcsc.EstablishContext(pcsc::kScopeUser, context), 0u);
    std::uint32_t protocol = 0;
    connected = pcsc.Connect(context, PrivatePcscd::ReaderName(reader), pcsc::kShareShared,
                             pcsc::kProtocolT0OrT1, card, protocol);
    EXPECT_EQ(connected, 0u) << PrivatePcscd::ReaderName(reader);
    protocol_ = protocol;
  }
  ~Client() {
    if (connected == 0) pcsc.Disconnect(card, pcsc::kLeaveCard);
    pcsc.ReleaseContext(context);
  }

  // Sends a command and returns its answer; empty when the exchange failed.
  sim::Bytes Send(const sim::Bytes& command) {
    std::uint8_t answer[258];
    std::uint32_t length = sizeof answer;
    result = pcsc.Transmit(card, protocol_, command.data(),
                           static_cast<std::uint32_t>(command.size()), answer, length);
    return result == 0 ? sim::Bytes(answer, answer + length) : sim::Bytes{};
  }

  sim::Bytes Attribute(std::uint32_t tag) {
    std::uint8_t value[264];
    std::uint32_t length = sizeof value;
    result = pcsc.GetAttrib(card, tag, value, length);
    return result == 0 ? sim::Bytes(value, value + length) : sim::Bytes{};
  }

  SystemPcsc pcsc;
  PcscHandle context = 0;
  PcscHandle card = 0;
  PcscResult connected = 0;
  PcscResult result = 0;

 private:
  std::uint32_t protocol_ = 0;
};

class VirtualReaderIntegration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.Running()); }

  std::string Log() const {
    return sim::ReadWholeFile(daemon.Folder() + "/pcscd.log").value_or("");
  }

  PrivatePcscd daemon;  // with --debug --apdu: every command is in pcscd's log
};

const sim::Bytes kSelect9F00 = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00};
const sim::Bytes kOk = {0x90, 0x00};

TEST_F(VirtualReaderIntegration, TheReaderNamesComeFromPcscdAndPresenceIsOneByte) {
  for (int reader : {0, 1}) {
    SCOPED_TRACE(reader);
    Client client(reader);
    const std::string name = PrivatePcscd::ReaderName(reader);
    const sim::Bytes nameWithZero(name.c_str(), name.c_str() + name.size() + 1);
    // pcsc-lite's attribute macros are unsigned long; the tags themselves fit 32 bits.
    for (std::uint32_t tag : {static_cast<std::uint32_t>(SCARD_ATTR_DEVICE_FRIENDLY_NAME),
                              static_cast<std::uint32_t>(SCARD_ATTR_DEVICE_SYSTEM_NAME)}) {
      EXPECT_EQ(client.Attribute(tag), nameWithZero) << std::hex << tag;
      EXPECT_EQ(client.result, 0u) << std::hex << tag;
    }
    EXPECT_EQ(client.Attribute(pcsc::kAttrIccPresence), sim::Bytes{0x02});
    // A tag nobody answers stays unsupported.
    EXPECT_TRUE(client.Attribute(0x7FFF0FFF).empty());
    EXPECT_EQ(client.result, static_cast<PcscResult>(SCARD_E_UNSUPPORTED_FEATURE));
  }
}

// While reader 0's card works on a command for seconds, a command on reader 1 completes, and
// the card pulled from reader 0 right after that still fails reader 0's command: proof that
// reader 1 did not wait for reader 0. Should reader 1 not answer before reader 0 has finished
// (or at all), the test fails then, and stops pcscd so that no call is left waiting.
TEST_F(VirtualReaderIntegration, ASlowCardOnOneReaderHoldsUpNoOther) {
  ASSERT_TRUE(daemon.Fault(0, "delay 3000"));
  Client quick(1);
  // A command that shows in pcscd's log just before pcscd hands it to the driver.
  const sim::Bytes slowCommand = {0xEE, 0xB0, 0x00, 0x00, 0x2A};
  struct Answer {
    sim::Bytes bytes;
    PcscResult result = 0;
  };
  auto slow = std::async(std::launch::async, [&] {
    Client client(0);
    const sim::Bytes bytes = client.Send(slowCommand);
    return Answer{bytes, client.result};
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Log().find("APDU: EE B0 00 00 2A") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto fast = std::async(std::launch::async, [&] { return quick.Send(kSelect9F00); });

  // Whichever ends first: reader 1's command, reader 0's, or the time to give up.
  const auto ready = [](auto& future) {
    return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  while (!ready(fast) && !ready(slow) && std::chrono::steady_clock::now() < deadline) {
    fast.wait_for(std::chrono::milliseconds(10));
  }
  if (!ready(fast)) {
    ADD_FAILURE() << (ready(slow) ? "reader 1 answered only after reader 0's slow card"
                                  : "reader 1 did not answer");
    daemon.Stop();  // the calls still waiting fail now, and the futures can end
    return;
  }
  ASSERT_TRUE(daemon.Fault(0, "remove"));
  EXPECT_EQ(fast.get(), kOk);
  const Answer slowAnswer = slow.get();
  EXPECT_TRUE(slowAnswer.bytes.empty()) << "reader 0's command was still under way when reader "
                                           "1's was done, and the card pulled then fails it";
  EXPECT_NE(slowAnswer.result, 0u);
}

// pcscd in a sandbox that keeps it from writing the card images' folder: a change the card
// cannot keep is refused with 65 81, the card keeps what it had, and pcscd's log says why, once.
TEST(VirtualReaderReadOnlyImages, AChangeThatCannotBeSavedIsRefused) {
  PrivatePcscd daemon({"--debug", "--read-only-images"});
  ASSERT_TRUE(daemon.Running());
  Client client(1);
  EXPECT_EQ(client.Send({0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x04}), kOk);
  const sim::Bytes update = {0xEE, 0xD6, 0x00, 0x00, 0x02, 0x41, 0x42};
  EXPECT_EQ(client.Send(update), (sim::Bytes{0x65, 0x81}));
  EXPECT_EQ(client.Send(update), (sim::Bytes{0x65, 0x81}));
  EXPECT_EQ(client.Send({0xEE, 0xB0, 0x00, 0x00, 0x02}), (sim::Bytes{0xFF, 0xFF, 0x90, 0x00}));
  EXPECT_FALSE(sim::ReadWholeFile(daemon.ImageFile(1)).has_value());

  const std::string log = sim::ReadWholeFile(daemon.Folder() + "/pcscd.log").value_or("");
  const std::string said = "cannot save the card image " + daemon.ImageFile(1) + ": ";
  const auto first = log.find(said);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said once";
  EXPECT_EQ(log.compare(first + said.size(), 21, "Read-only file system"), 0) << log;
}

TEST_F(VirtualReaderIntegration, ABadFaultLineIsRefusedOrSkipped) {
  const std::string tool = TELVAR_VCARD;
  const std::string control = daemon.ControlFile(1);
  ASSERT_TRUE(daemon.Fault(1, "attr 10100 fail"));
  const std::string before = sim::ReadWholeFile(control).value_or("");
  const std::vector<std::string> refused = {
      "attr zz fail",  "attr 90300 0G", "attr 90300 123", "attr 123456789 clear",
      "delay soon",    "delay -5",      "short 5",        "short 1 x",
      "control maybe", "remove extra",  "delay 60001",
  };
  for (const std::string& arguments : refused) {
    const auto space = arguments.find(' ');
    std::string output;
    const int status = testing::RunCommand(
        tool + " " + arguments.substr(0, space) + " '" + control + "'" + arguments.substr(space),
        &output);
    EXPECT_NE(status, 0) << arguments;
    EXPECT_THAT(output, HasSubstr("telvar-vcard")) << arguments;
    EXPECT_EQ(sim::ReadWholeFile(control).value_or(""), before) << arguments;
  }

  // A file it cannot write: the system says why.
  std::string output;
  EXPECT_EQ(
      testing::RunCommand(tool + " remove '" + daemon.Folder() + "/missing/control'", &output), 1);
  EXPECT_THAT(output, HasSubstr("/missing/control: No such file or directory"));

  // A line written by other means is skipped, said in pcscd's log (a NUL in it escaped), and
  // the rest still works.
  ASSERT_TRUE(sim::WriteFileAtomically(
      control, before + "attr.zz=fail\n" + std::string("colour=\0red\n", 12)));
  Client client(1);
  EXPECT_EQ(client.Send(kSelect9F00), kOk);
  EXPECT_TRUE(client.Attribute(pcsc::kAttrVendorName).empty()) << "attr.10100=fail applies";
  EXPECT_NE(client.result, 0u);
  const sim::Bytes type = client.Attribute(pcsc::kAttrVendorIfdType);
  EXPECT_EQ(std::string(type.begin(), type.end()), "Virtual Reader");
  EXPECT_THAT(Log(), HasSubstr("skipped the line \"attr.zz=fail\""));
  EXPECT_THAT(Log(), HasSubstr("skipped the line \"colour=\\x00red\": unknown key"));
  ASSERT_TRUE(daemon.Fault(1, "attr 10100 clear"));
  EXPECT_FALSE(client.Attribute(pcsc::kAttrVendorName).empty());
}

}  // namespace
}  // namespace telvar
