/*
 * Tests two parts of reader tracking: ReaderBoxTextAfter, which decides what the reader box shows
 * when the reader list changes, and ReaderListWatcher. Each Step of the watcher waits on
 * GetStatusChange on its own context, lists readers after a change, and calls back only when the
 * list differs from the last one reported. FakePcsc supplies default and queued replies, so each
 * test scripts a sequence of waits, lists and failures. It then checks the lists reported and the
 * calls made, including the handling of a lost service and stopping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "card/PcscConstants.h"
#include "session/ReaderWatch.h"
#include "tests/support/FakePcsc.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using testing::FakePcsc;
using testing::FakeReply;
using List = std::vector<std::string>;

using pcsc::kCancelled;
using pcsc::kNoReadersAvailable;
using pcsc::kTimeout;

// A reader list before the change, the box text at that time, the list after the change, and the
// text the box should show.
struct BoxCase {
  const char* name;
  List before;
  std::string text;
  List after;
  std::string expected;
};

// Cases print as their names (gtest would print their bytes, padding included).
void PrintTo(const BoxCase& c, std::ostream* out) {
  *out << c.name;
}

class ReaderBoxText : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ReaderBoxText, KeepsTheUsersTextWhileItStillApplies) {
  const BoxCase& c = GetParam();
  EXPECT_EQ(ReaderBoxTextAfter(c.before, c.text, c.after), c.expected);
}

// A selected name that disappears gives way to the first reader, or to "" when none is left; text
// that was not in the earlier list is treated as typed and kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderBoxText,
    ::testing::Values(BoxCase{"SelectedStillThere", {"A", "B"}, "B", {"A", "B", "C"}, "B"},
                      BoxCase{"SelectedGoneFirstTakesOver", {"A", "B"}, "B", {"A", "C"}, "A"},
                      BoxCase{"SelectedGoneNothingLeft", {"A"}, "A", {}, ""},
                      BoxCase{"TypedTextStays", {"A"}, "My Reader", {"B"}, "My Reader"},
                      BoxCase{
                          "TypedTextStaysWithNothingListed", {"A"}, "My Reader", {}, "My Reader"},
                      BoxCase{"EmptyBoxGetsTheFirstReader", {}, "", {"A", "B"}, "A"},
                      BoxCase{"TypedNameThatAppearsStays", {"A"}, "B", {"A", "B"}, "B"}),
    [](const auto& info) { return std::string(info.param.name); });

FakeReply Reply(PcscResult result, std::uint32_t value = 0, std::string text = {}) {
  FakeReply reply;
  reply.result = result;
  reply.value = value;
  reply.text = std::move(text);
  return reply;
}

class ReaderList : public ::testing::Test {
 protected:
  // Unqueued waits time out and unqueued lists return A and B, so each test queues only what
  // differs.
  ReaderList() {
    pcsc.SetDefault("GetStatusChange", Reply(kTimeout));
    pcsc.SetDefault("ListReaders", Reply(0, 0, std::string("A\0B\0\0", 5)));
  }

  FakePcsc pcsc;
  std::vector<List> seen;
  // Each list the watcher reports is appended to seen, so the tests can check exactly what was
  // reported and in what order.
  ReaderListWatcher watcher{pcsc, [this](const List& readers) { seen.push_back(readers); }, 1000,
                            0};
};

TEST_F(ReaderList, ListsAfterEachChangeOnItsOwnContextAndReportsOnlyNews) {
  pcsc.Queue("EstablishContext", [] {
    FakeReply r;
    r.handle = 0x10;
    return r;
  }());
  pcsc.Queue("GetStatusChange", Reply(0, 0x2 | (2u << 16)));
  pcsc.Queue("GetStatusChange", Reply(kTimeout));
  pcsc.Queue("GetStatusChange", Reply(0, 0x2 | (4u << 16)));
  pcsc.Queue("ListReaders", Reply(0, 0, std::string("A\0B\0\0", 5)));
  pcsc.Queue("ListReaders", Reply(0, 0, std::string("A\0B\0\0", 5)));
  pcsc.Queue("ListReaders", Reply(0, 0, std::string("A\0B\0C\0D\0\0", 9)));
  pcsc.Queue("GetStatusChange", Reply(kCancelled));
  // Three lists result: one at the start and one after each change. The second A,B equals the
  // first and is not reported, and no list follows the cancel.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(watcher.Step());

  EXPECT_THAT(seen, ElementsAre(List{"A", "B"}, List{"A", "B", "C", "D"}));
  EXPECT_EQ(pcsc.Count("ListReaders"), 3) << "not after a cancel";
  const auto& wait = pcsc.Last("GetStatusChange");
  EXPECT_EQ(wait.handle, 0x10u);
  // The wait is on the PC/SC plug-and-play notification name, on the watcher's own context 0x10.
  EXPECT_EQ(wait.text, "\\\\?PnP?\\Notification\n");
  EXPECT_EQ(wait.b, 4u << 16) << "waits from the last count seen";
  EXPECT_EQ(pcsc.Last("ListReaders").handle, 0x10u);
}

TEST_F(ReaderList, NoReadersAndAGoneServiceEmptyTheListUntilItReturns) {
  pcsc.Queue("ListReaders", Reply(kNoReadersAvailable));
  pcsc.Queue("GetStatusChange", Reply(kTimeout));
  pcsc.Queue("GetStatusChange", Reply(kTimeout));
  pcsc.Queue("GetStatusChange", Reply(pcsc::kNoService));
  pcsc.Queue("EstablishContext", Reply(0));
  pcsc.Queue("EstablishContext", Reply(pcsc::kNoService));
  // A missing reader or a lost service is reported as an empty list. The lost service releases the
  // context once; the first re-establish fails, so three EstablishContext calls are needed before
  // A,B returns.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(watcher.Step());
  EXPECT_THAT(seen, ElementsAre(List{}, List{"A", "B"}, List{}, List{"A", "B"}));
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 1);
  EXPECT_EQ(pcsc.Count("EstablishContext"), 3);
}

TEST(ReaderListStop, EndsItAndTheContextGoesOnce) {
  FakePcsc pcsc;
  pcsc.SetDefault("GetStatusChange", Reply(kTimeout));
  {
    ReaderListWatcher watcher(
        pcsc, [](const List&) {}, 1000, 0);
    EXPECT_TRUE(watcher.Step());
    // Stop cancels the wait once, and the Step after it returns false. The context is released
    // only when the watcher is destroyed, and only once.
    watcher.Stop();
    EXPECT_EQ(pcsc.Count("Cancel"), 1);
    EXPECT_FALSE(watcher.Step());
    EXPECT_EQ(pcsc.Count("ReleaseContext"), 0);
  }
  EXPECT_EQ(pcsc.Count("ReleaseContext"), 1);
}

}  // namespace
}  // namespace telvar
