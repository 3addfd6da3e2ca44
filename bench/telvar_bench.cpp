// What the program costs on top of the PC/SC service: each pair measures the program's path and
// a bare PC/SC client doing the same work, in one run, on the same private pcscd with the
// virtual reader. Prints one table of medians and ratios (program / bare) with their goals.
//
//   telvar_bench            the full measurement (repetitions, interleaved)
//   telvar_bench --smoke    every benchmark once, briefly: proves they work
//   telvar_bench --iterations=N   each operation exactly N times (tools/bench --instructions
//                                 counts instructions at two N and takes the difference, so
//                                 that opening and closing the session do not count)
//   telvar_bench --sleeping-hand-off   the call thread's hand-over sleeps at once instead of
//                                 spinning first: what callgrind counts is then the work alone,
//                                 not how long a spin waited for pcscd (the wall times measure
//                                 the spinning hand-over the program ships with)

#include <benchmark/benchmark.h>
#include <reader.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <valgrind/callgrind.h>
#include <winscard.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "card/Connect.h"
#include "card/PcscConstants.h"
#include "card/SystemPcsc.h"
#include "data/CardData.h"
#include "panel/CardPanel.h"
#include "readers/Reports.h"
#include "session/OffThreadPcsc.h"
#include "tests/support/PrivatePcscd.h"
#include "tests/support/RecordingView.h"
#include "trace/PcscTrace.h"

extern char** environ;

namespace telvar {
namespace {

const std::string kT1Reader = "TELVAR Virtual Reader T1 01 00";

// The processor time of every thread of this process so far, in nanoseconds.
double ProcessCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// While a benchmark's loop runs: the processor time of all the process's threads per
// operation (the program's calls run on its call thread, so a spin or a wake-up shows here),
// and under callgrind (started with --instr-atstart=no) the instructions of every thread.
class CountedLoop {
 public:
  explicit CountedLoop(benchmark::State& state)
      : state_(state), cpuStart_(ProcessCpuNanoseconds()) {
    CALLGRIND_START_INSTRUMENTATION;
  }
  ~CountedLoop() {
    CALLGRIND_STOP_INSTRUMENTATION;
    state_.counters["cpu_ns_per_op"] =
        benchmark::Counter(ProcessCpuNanoseconds() - cpuStart_, benchmark::Counter::kAvgIterations);
  }
  CountedLoop(const CountedLoop&) = delete;
  CountedLoop& operator=(const CountedLoop&) = delete;

 private:
  benchmark::State& state_;
  const double cpuStart_;
};

// A reader window that keeps only the message area's text and answers the dialog at once.
class QuietReaderView : public testing::RecordingReaderView {
 public:
  void ShowMessage(const std::string&, MessageIcon) override { ++failures; }
  int failures = 0;
};

// The card panel's view, with the panel's data field and no boxes.
class QuietPanelView : public CardPanelView {
 public:
  void ShowMessage(const std::string& text, MessageIcon) override { last = text; }
  int SelectedFileOption() override { return 0; }
  int OffsetValue() override { return 1; }
  int LengthValue() override { return 250; }
  std::optional<std::string> Text2Bytes(std::size_t count) override {
    return text2.substr(0, count);
  }
  void SetText2Bytes(const std::string& bytes) override { text2 = bytes; }
  std::optional<std::string> AskPin(const std::string&, const std::string& value) override {
    return value;
  }
  std::string text2;
  std::string last;
};

// Waits for a call running off the caller's thread, as the windows do, without the windows.
class PlainWait : public CallWaiter {
 public:
  bool Wait(PendingCall& call) override {
    while (!call.WaitFor(std::chrono::milliseconds(20))) {
    }
    return true;
  }
};

// A connected program session on the T=1 reader with file 9F 00 selected. The program runs
// every call through its trace, on its call thread, so the measurement does too.
struct ProgramSession {
  PlainWait wait;
  OffThreadPcsc offThread{std::make_shared<SystemPcsc>(), wait};
  PcscTrace trace;
  TracingPcsc pcsc{offThread, trace};
  Module1 card;
  DECLARE exchange;
  QuietReaderView readerView;
  QuietPanelView panelView;
  CardPanel panel{pcsc, card, exchange, panelView, PinDefaults{}};

  bool Open() {
    readerView.readerBoxText = kT1Reader;
    ConnectCard(pcsc, card, readerView);
    if (card.LastResult != 0) return false;
    panel.SelectFile();
    return panelView.last == "Response 90 0";
  }
  ~ProgramSession() {
    if (card.hCard) pcsc.Disconnect(card.hCard, pcsc::kLeaveCard);
    if (card.hContext) pcsc.ReleaseContext(card.hContext);
  }
};

// The same with bare PC/SC calls.
struct BareSession {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  DWORD protocol = 0;

  bool Open() {
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
      return false;
    if (SCardConnect(context, kT1Reader.c_str(), SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) != SCARD_S_SUCCESS) {
      return false;
    }
    const BYTE select[] = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00};
    BYTE answer[258];
    DWORD length = sizeof answer;
    return SCardTransmit(card, SCARD_PCI_T1, select, sizeof select, nullptr, answer, &length) ==
               SCARD_S_SUCCESS &&
           length == 2 && answer[0] == 0x90;
  }
  ~BareSession() {
    if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (context) SCardReleaseContext(context);
  }
};

void ReadBinaryProgram(benchmark::State& state) {
  ProgramSession session;
  if (!session.Open()) return state.SkipWithError("no session");
  const CountedLoop counted(state);
  for (auto _ : state) {
    session.panel.ReadBinary();
    if (session.panelView.last != "Response 90 0") return state.SkipWithError("read failed");
  }
}

// The program holds the card for each file command and selects the chosen file again inside the
// transaction (another program may share the card); the bare client does the same PC/SC work.
void ReadBinaryBare(benchmark::State& state) {
  BareSession session;
  if (!session.Open()) return state.SkipWithError("no session");
  const BYTE select[] = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00};
  const BYTE read[] = {0xEE, 0xB0, 0x00, 0x01, 0xFA};
  const CountedLoop counted(state);
  for (auto _ : state) {
    BYTE answer[258];
    DWORD length = sizeof answer;
    if (SCardBeginTransaction(session.card) != SCARD_S_SUCCESS) {
      return state.SkipWithError("no transaction");
    }
    const bool selected = SCardTransmit(session.card, SCARD_PCI_T1, select, sizeof select, nullptr,
                                        answer, &length) == SCARD_S_SUCCESS &&
                          length == 2 && answer[0] == 0x90;
    length = sizeof answer;
    const bool read250 = selected &&
                         SCardTransmit(session.card, SCARD_PCI_T1, read, sizeof read, nullptr,
                                       answer, &length) == SCARD_S_SUCCESS &&
                         length == 252;
    SCardEndTransaction(session.card, SCARD_LEAVE_CARD);
    if (!read250) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(answer);
  }
}

// Read All of 9F 00 as the Card Data window does it: 2250 bytes in chunks of 250, each chunk in a
// transaction of its own with the file selected again inside it.
class NoProgress : public TransferProgress {
 public:
  bool Advance(std::size_t, std::size_t) override { return true; }
};

void ReadAllProgram(benchmark::State& state) {
  ProgramSession session;
  if (!session.Open()) return state.SkipWithError("no session");
  NoProgress progress;
  const CountedLoop counted(state);
  for (auto _ : state) {
    const ReadResult result = ReadWholeFile(session.pcsc, session.card, 0, progress);
    if (!result.complete || result.bytes.size() != 2250) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(result.bytes.data());
  }
}

void ReadAllBare(benchmark::State& state) {
  BareSession session;
  if (!session.Open()) return state.SkipWithError("no session");
  const CountedLoop counted(state);
  for (auto _ : state) {
    const BYTE select[] = {0xEE, 0xA4, 0x00, 0x00, 0x02, 0x9F, 0x00};
    BYTE answer[258];
    BYTE file[2250];
    for (DWORD offset = 0; offset < 2250; offset += 250) {
      if (SCardBeginTransaction(session.card) != SCARD_S_SUCCESS) {
        return state.SkipWithError("no transaction");
      }
      DWORD length = sizeof answer;
      const bool selected = SCardTransmit(session.card, SCARD_PCI_T1, select, sizeof select,
                                          nullptr, answer, &length) == SCARD_S_SUCCESS &&
                            length == 2;
      const BYTE read[] = {0xEE, 0xB0, static_cast<BYTE>(offset >> 8),
                           static_cast<BYTE>(offset & 0xFF), 0xFA};
      length = sizeof answer;
      const bool read250 = selected &&
                           SCardTransmit(session.card, SCARD_PCI_T1, read, sizeof read, nullptr,
                                         answer, &length) == SCARD_S_SUCCESS &&
                           length == 252;
      SCardEndTransaction(session.card, SCARD_LEAVE_CARD);
      if (!read250) return state.SkipWithError("read failed");
      std::memcpy(file + offset, answer, 250);
    }
    benchmark::DoNotOptimize(file);
  }
}

void AttributeReportProgram(benchmark::State& state) {
  ProgramSession session;
  if (!session.Open()) return state.SkipWithError("no session");
  const CountedLoop counted(state);
  for (auto _ : state) {
    GetAttributes(session.pcsc, session.card, session.readerView);
    if (session.readerView.failures != 0) return state.SkipWithError("an attribute failed");
    benchmark::DoNotOptimize(session.readerView.messageText);
  }
}

void AttributeReportBare(benchmark::State& state) {
  BareSession session;
  if (!session.Open()) return state.SkipWithError("no session");
  const DWORD tags[] = {
      SCARD_ATTR_VENDOR_NAME,  SCARD_ATTR_VENDOR_IFD_TYPE, SCARD_ATTR_VENDOR_IFD_VERSION,
      SCARD_ATTR_CHANNEL_ID,   SCARD_ATTR_DEFAULT_CLK,     SCARD_ATTR_DEFAULT_DATA_RATE,
      SCARD_ATTR_MAX_CLK,      SCARD_ATTR_MAX_DATA_RATE,   SCARD_ATTR_MAX_IFSD,
      SCARD_ATTR_ICC_PRESENCE, SCARD_ATTR_ATR_STRING,      SCARD_ATTR_CURRENT_CLK,
      SCARD_ATTR_CURRENT_F,    SCARD_ATTR_CURRENT_D,       SCARD_ATTR_CURRENT_N,
      SCARD_ATTR_CURRENT_CWT,  SCARD_ATTR_CURRENT_BWT,     SCARD_ATTR_CURRENT_IFSC};
  const CountedLoop counted(state);
  for (auto _ : state) {
    for (DWORD tag : tags) {
      BYTE value[255];
      DWORD length = sizeof value;
      if (SCardGetAttrib(session.card, tag, value, &length) != SCARD_S_SUCCESS) {
        return state.SkipWithError("an attribute failed");
      }
      benchmark::DoNotOptimize(value);
    }
  }
}

void ConnectProgram(benchmark::State& state) {
  PlainWait wait;
  OffThreadPcsc offThread(std::make_shared<SystemPcsc>(), wait);
  PcscTrace trace;
  TracingPcsc pcsc(offThread, trace);
  Module1 card;
  QuietReaderView view;
  view.readerBoxText = kT1Reader;
  const CountedLoop counted(state);
  for (auto _ : state) {
    ConnectCard(pcsc, card, view);  // releases the previous connection first, as a click does
    if (card.LastResult != 0) return state.SkipWithError("connect failed");
  }
  DisconnectCard(pcsc, card, view);
  pcsc.ReleaseContext(card.hContext);
}

void ConnectBare(benchmark::State& state) {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  const CountedLoop counted(state);
  for (auto _ : state) {
    if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (context) SCardReleaseContext(context);
    DWORD protocol = 0, readerState = 0, atrLength = MAX_ATR_SIZE, nameLength = 256;
    BYTE atr[MAX_ATR_SIZE];
    char name[256];
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS ||
        SCardConnect(context, kT1Reader.c_str(), SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) != SCARD_S_SUCCESS ||
        SCardStatus(card, name, &nameLength, &readerState, &protocol, atr, &atrLength) !=
            SCARD_S_SUCCESS) {
      return state.SkipWithError("connect failed");
    }
  }
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
}

// Starts a program offscreen and waits for it: the wall time and its peak memory.
void TimeStartup(benchmark::State& state, const std::string& program) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  long peakKiB = 0;
  double cpuNanoseconds = 0;  // the child's, every thread
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      return state.SkipWithError("cannot start");
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("no readers listed");
    state.SetIterationTime(elapsed.count());
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
    for (const timeval& used : {usage.ru_utime, usage.ru_stime}) {
      cpuNanoseconds +=
          static_cast<double>(used.tv_sec) * 1e9 + static_cast<double>(used.tv_usec) * 1e3;
    }
  }
  state.counters["peak_KiB"] = static_cast<double>(peakKiB);
  state.counters["cpu_ns_per_op"] =
      benchmark::Counter(cpuNanoseconds, benchmark::Counter::kAvgIterations);
}

void StartupProgram(benchmark::State& state) {
  TimeStartup(state, TELVAR_STARTUP_PROBE);
}
void StartupBare(benchmark::State& state) {
  TimeStartup(state, TELVAR_MINIMAL_DIALOG);
}

// Collects the medians (or the single runs, when there are no repetitions).
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  MedianCollector() : benchmark::ConsoleReporter(OO_Tabular) {}

  struct Result {
    double time = 0;  // nanoseconds
    double peakKiB = 0;
    double cpu = 0;  // nanoseconds of processor time per operation, all threads
  };
  std::map<std::string, Result> results;
  bool failed = false;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed = true;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      Result& result = results[run.run_name.function_name];
      result.time = run.GetAdjustedRealTime() *
                    benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto peak = run.counters.find("peak_KiB");
      if (peak != run.counters.end()) result.peakKiB = peak->second.value;
      const auto cpu = run.counters.find("cpu_ns_per_op");
      if (cpu != run.counters.end()) result.cpu = cpu->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Time(double nanoseconds) {
  char text[32];
  if (nanoseconds >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f us", nanoseconds / 1e3);
  }
  return text;
}

void PrintTable(const MedianCollector& collector) {
  struct Row {
    const char* pair;
    const char* program;
    const char* bare;
    double goal;
    bool memory;
  };
  const Row rows[] = {
      {"Read Binary 250 bytes", "ReadBinaryProgram", "ReadBinaryBare", 1.05, false},
      {"Read All 9F 00 (2250 B)", "ReadAllProgram", "ReadAllBare", 1.05, false},
      {"Attribute report (T=1)", "AttributeReportProgram", "AttributeReportBare", 1.10, false},
      {"Card Connect", "ConnectProgram", "ConnectBare", 1.10, false},
      {"Start-up, time", "StartupProgram", "StartupBare", 1.3, false},
      {"Start-up, peak memory", "StartupProgram", "StartupBare", 1.2, true},
  };
  std::printf("\n%-26s %14s %14s %8s   %s\n", "pair (medians)", "program", "bare client", "ratio",
              "goal");
  for (const Row& row : rows) {
    const auto program = collector.results.find(row.program);
    const auto bare = collector.results.find(row.bare);
    if (program == collector.results.end() || bare == collector.results.end()) continue;
    const double a = row.memory ? program->second.peakKiB : program->second.time;
    const double b = row.memory ? bare->second.peakKiB : bare->second.time;
    const std::string shownA = row.memory ? std::to_string(static_cast<long>(a)) + " KiB" : Time(a);
    const std::string shownB = row.memory ? std::to_string(static_cast<long>(b)) + " KiB" : Time(b);
    const double ratio = b > 0 ? a / b : 0;
    std::printf("%-26s %14s %14s %8.3f   goal <= %.2f%s\n", row.pair, shownA.c_str(),
                shownB.c_str(), ratio, row.goal, ratio <= row.goal ? "" : "   (above)");
  }

  // Beside each time, what it cost in processor time: every thread of the process, per
  // operation (the client's side; pcscd's own time is not counted). No goal: a figure.
  std::printf("\n%-26s %14s %14s %8s\n", "CPU, all threads, per op", "program", "bare client",
              "ratio");
  for (const Row& row : rows) {
    const auto program = collector.results.find(row.program);
    const auto bare = collector.results.find(row.bare);
    if (row.memory || program == collector.results.end() || bare == collector.results.end() ||
        bare->second.cpu <= 0) {
      continue;
    }
    std::printf("%-26s %14s %14s %8.3f\n", row.pair, Time(program->second.cpu).c_str(),
                Time(bare->second.cpu).c_str(), program->second.cpu / bare->second.cpu);
  }
}

}  // namespace
}  // namespace telvar

int main(int argc, char** argv) {
  using namespace telvar;
  std::vector<char*> args(argv, argv + argc);
  bool smoke = false;
  long iterations = 0;
  std::string minTime = "--benchmark_min_time=0.2", repetitions = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  for (auto it = args.begin(); it != args.end();) {
    if (std::strcmp(*it, "--smoke") == 0) {
      smoke = true;
      it = args.erase(it);
    } else if (std::strncmp(*it, "--iterations=", 13) == 0) {
      iterations = std::atol(*it + 13);
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (smoke) {
    minTime = "--benchmark_min_time=0.001";
    repetitions = "--benchmark_repetitions=1";
  }
  args.insert(args.begin() + 1, {minTime.data(), repetitions.data(), interleave.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  testing::PrivatePcscd daemon(std::vector<std::string>{});  // no debug log: it would slow pcscd
  if (!daemon.Running()) return 2;

  for (auto* pair : {
           benchmark::RegisterBenchmark("ReadBinaryProgram", ReadBinaryProgram),
           benchmark::RegisterBenchmark("ReadBinaryBare", ReadBinaryBare),
           benchmark::RegisterBenchmark("ReadAllProgram", ReadAllProgram),
           benchmark::RegisterBenchmark("ReadAllBare", ReadAllBare),
           benchmark::RegisterBenchmark("AttributeReportProgram", AttributeReportProgram),
           benchmark::RegisterBenchmark("AttributeReportBare", AttributeReportBare),
           benchmark::RegisterBenchmark("ConnectProgram", ConnectProgram),
           benchmark::RegisterBenchmark("ConnectBare", ConnectBare),
       }) {
    if (iterations > 0) pair->Iterations(iterations);
  }
  for (auto* startup : {benchmark::RegisterBenchmark("StartupProgram", StartupProgram),
                        benchmark::RegisterBenchmark("StartupBare", StartupBare)}) {
    startup->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 10);
  }

  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  PrintTable(collector);
  return collector.failed ? 1 : 0;
}
