// The sampler, the start-up steps and the system counter readings, over
// fixture trees written to a temporary root and a clock the tests move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/stats/package.h"
#include "internal/stats/proc_pid_stat.h"
#include "pkg/slog/recording.h"

namespace lumor::stats {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Rates = std::pair<std::uint64_t, std::uint64_t>;

// A root directory of its own for one test, removed afterwards.
class TempTree {
 public:
  // The process id keeps test processes that run side by side apart, and the counter keeps trees
  // made within one process apart, so two fixtures do not write into the same directory.
  TempTree() {
    static std::atomic<int> n{0};
    dir_ = fs::temp_directory_path() /
           ("stats_sysctr_" + std::to_string(::getpid()) + "_" +
            std::to_string(n++));
    fs::create_directories(dir_);
  }
  ~TempTree() {
    // The error_code overload reports a failed removal through `ec` instead of throwing. An
    // exception leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Writes `content` to the system path `abs` ("/proc/stat") under the root;
  // nullopt removes it.
  void Set(const std::string& abs, const std::optional<std::string>& content) {
    // The leading slash has to go: joining a path with an absolute one drops the left side, so
    // "/proc/stat" would name the real file and not the one under the root.
    fs::path p = dir_ / abs.substr(1);
    if (!content) {
      // Removing a file that is not there is no error, so a test may pass nullopt before it has
      // written anything.
      fs::remove(p);
      return;
    }
    fs::create_directories(p.parent_path());
    // The stream is a temporary that is flushed and closed at the end of this statement, so a
    // reading made right afterwards sees the whole new content.
    std::ofstream(p, std::ios::trunc) << *content;
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// The fixtures below spell this number out in "/proc/4242/stat" and in the stat line itself, so
// all of them must change together.
constexpr int kPid = 4242;

// Tree, clock and log handler are shared by whatever a test builds from here. A test scripts a
// reading by writing a file, moving the clock, making the call and then looking at the result and
// the recorded log.
class SysCountersTest : public ::testing::Test {
 protected:
  // Builds the whole package, sampler and start-up steps included. The interface lookup and the
  // clock capture `this`, so the package must be destroyed before the fixture; the tests hold it
  // in a local variable, which sees to that.
  std::unique_ptr<Package> Make() {
    Options o;
    o.logger = slog::Logger(rec_);
    o.root = base::Root(tree_.dir());
    o.now = Clock();
    o.default_interface = [this]() -> base::Result<utils::Interface> {
      // The name is looked at when the lookup runs, not when the package is made. Left empty, it
      // gives the start-up step its failure.
      if (gateway_iface_.empty()) return base::Error::New("no default route");
      utils::Interface i;
      i.name = gateway_iface_;
      return i;
    };
    o.pid = kPid;
    return std::make_unique<Package>(std::move(o));
  }
  // The counters alone, over the same tree, clock and logger.
  std::unique_ptr<SystemCounters> MakeCounters() {
    // The constructor reads /proc/stat at once, so a test that needs a first CPU sample must write
    // that file before calling this. A tree without it is fine for the disk, network and process
    // tests.
    return std::make_unique<SystemCounters>(base::Root(tree_.dir()), Clock(),
                                            slog::Logger(rec_));
  }
  // The clock the tests move.
  std::function<Timestamp()> Clock() {
    return [this] {
      // The time is copied before the hook runs, so a hook that moves the clock changes the next
      // reading and not this one. That lets a test place events between the two samples of a
      // blocking call.
      Timestamp t = *clock_;
      // The hook is taken out of on_now_ before it is called, which is what makes it run once even
      // if it were to read the clock itself.
      if (on_now_) std::exchange(on_now_, nullptr)();
      return t;
    };
  }
  // Both clocks move by the same span. The wall clock may tick more coarsely than nanoseconds, so
  // its share needs the explicit cast, which cuts off any remainder.
  void Advance(std::chrono::nanoseconds d) {
    clock_->mono += d;
    clock_->wall +=
        std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  // Copies the matching records in the order they were logged, so the result stays usable after
  // the handler is cleared.
  std::vector<slog::Record> Records(slog::Level level) const {
    std::vector<slog::Record> out;
    for (auto& r : rec_->records()) {
      if (r.level == level) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (auto& r : rec_->records()) out.push_back(r.message);
    return out;
  }

  TempTree tree_;
  std::shared_ptr<slog::RecordingHandler> rec_ =
      std::make_shared<slog::RecordingHandler>();
  // Starts at the real time but then stands still until Advance is called. The rates use
  // differences, so the start value does not matter, and a slow machine cannot change a figure.
  std::shared_ptr<Timestamp> clock_ =
      std::make_shared<Timestamp>(Timestamp::Now());
  std::string gateway_iface_;  // empty: the lookup fails
  // Runs once, right after the next reading of the clock.
  std::function<void()> on_now_;
};

// Demands exactly one warning, so a test with several readings has to clear the handler between
// them. A failed ASSERT in here leaves this helper but not the test that called it.
void ExpectWarnWithError(const std::vector<slog::Record>& warns,
                         const std::string& msg) {
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].message, msg);
  auto err = slog::RecordingHandler::Find(warns[0], "error");
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->string().empty());
}

// ---- System CPU
// ------------------------------------------------------------------

// user nice system idle iowait irq softirq steal guest guest_nice
std::string ProcStat(const std::string& cpu) {
  // The aggregate and the cpu0 line carry the same columns, and the later lines give the reader
  // something to stop before. Changing one argument therefore changes the whole file consistently.
  return "cpu  " + cpu + "\ncpu0 " + cpu + "\nintr 12345 0 0\nctxt 999\n";
}
const std::string kCpuA =
    ProcStat("100 0 100 700 100 0 0 0 0 0");  // busy 200 total 1000
// Busy is user, nice, system, irq, softirq and steal: 150 + 150 = 300. Idle 950 and iowait 150
// bring the total to 1400, against 200 and 1000 in kCpuA.
const std::string kCpuB =
    ProcStat("150 0 150 950 150 0 0 0 0 0");  // +100 of +400: 25 %

TEST_F(SysCountersTest, SysCPUComparesWithTheSampleTakenAtConstruction) {
  struct Case {
    const char* name;
    std::string after;
    double want;
  };
  // The order of the checks shows here. Unchanged counters give 0 although the total did not grow
  // either, so busy is looked at first; with busy up from 200 to 300 and the total still 1000, the
  // answer is 100 instead of a division by zero.
  const Case cases[] = {
      {"quarter busy", kCpuB, 25},
      {"busy not grown", ProcStat("100 0 100 900 100 0 0 0 0 0"), 0},
      {"busy grown, total not", ProcStat("200 0 100 600 100 0 0 0 0 0"), 100},
      {"unchanged", kCpuA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.Set("/proc/stat", kCpuA);
    // Made between the two writes, so the constructor samples kCpuA and the call below reads
    // `after`. A new object for each case keeps the cases from measuring against each other.
    auto p = MakeCounters();
    tree_.Set("/proc/stat", c.after);
    EXPECT_DOUBLE_EQ(p->getSysCPU(base::Context::Background()), c.want);
    EXPECT_TRUE(Records(slog::Level::kWarn).empty());
  }
}

TEST_F(SysCountersTest, SysCPUWithoutPreviousSampleFailsOnceThenMeasures) {
  tree_.Set("/proc/stat", std::nullopt);
  auto p = MakeCounters();
  tree_.Set("/proc/stat", kCpuA);
  // This reading finds a good file but has nothing to compare it with, so it fails. It must still
  // store what it read: the 25 further down is the step from kCpuA to kCpuB and could not come out
  // otherwise.
  EXPECT_EQ(p->getSysCPU(base::Context::Background()), -1);
  ExpectWarnWithError(Records(slog::Level::kWarn),
                      "Error getting system CPU percent");
  tree_.Set("/proc/stat", kCpuB);
  EXPECT_DOUBLE_EQ(p->getSysCPU(base::Context::Background()), 25);
}

TEST_F(SysCountersTest, SysCPUFailedReadingKeepsThePreviousSample) {
  // Between two good samples: a bad column, an empty read, a file without
  // the aggregate line, a missing file. None becomes the base, so the next
  // reading still measures from kCpuA.
  const std::optional<std::string> failed[] = {"cpu 1 2 x 4\n", "", "intr 1\n",
                                               std::nullopt};
  // Each kind of failure gets its own counters, starting again from kCpuA, so that one failure
  // cannot hide the effect of another.
  for (const auto& f : failed) {
    SCOPED_TRACE(f ? "\"" + *f + "\"" : "missing");
    // Without this the warning of the previous round would still be there, and ExpectWarnWithError
    // would count two.
    rec_->Clear();
    tree_.Set("/proc/stat", kCpuA);
    auto p = MakeCounters();
    tree_.Set("/proc/stat", f);
    EXPECT_EQ(p->getSysCPU(base::Context::Background()), -1);
    ExpectWarnWithError(Records(slog::Level::kWarn),
                        "Error getting system CPU percent");
    tree_.Set("/proc/stat", kCpuB);
    // Busy grew by 100 and the total by 400 since kCpuA. Had the failed reading replaced or
    // dropped the previous sample, this call would have nothing to measure from and would return
    // -1.
    EXPECT_DOUBLE_EQ(p->getSysCPU(base::Context::Background()), 25);
  }
}

TEST_F(SysCountersTest, SysCPULineCountChangeFails) {
  tree_.Set("/proc/stat", kCpuA);
  auto p = MakeCounters();
  // The base has one line and the new file has none to set against it, which must come out as -1
  // and a warning and not as an idle system.
  tree_.Set("/proc/stat", "intr 1\n");  // no aggregate line any more
  EXPECT_EQ(p->getSysCPU(base::Context::Background()), -1);
  ExpectWarnWithError(Records(slog::Level::kWarn),
                      "Error getting system CPU percent");
}

// Neither sample holds an aggregate line: a failed reading (the new sample
// is none), not a reading with no value.
TEST_F(SysCountersTest, SysCPUWithNoAggregateLineAtAllIsAFailedReading) {
  // If a sample without lines were accepted, two such samples would have equal line counts, and
  // CPUBusyPercent answers that with success and an empty list. There would then be no first value
  // to return.
  tree_.Set("/proc/stat", "intr 1\n");
  auto p = MakeCounters();
  EXPECT_EQ(p->getSysCPU(base::Context::Background()), -1);
  ExpectWarnWithError(Records(slog::Level::kWarn),
                      "Error getting system CPU percent");
  // The error text tells the two failures apart: it names the reading as the cause, not the
  // comparison of two samples.
  auto err =
      slog::RecordingHandler::Find(Records(slog::Level::kWarn)[0], "error");
  EXPECT_EQ(err->string(), "/proc/stat: no aggregate cpu line");
}

TEST_F(SysCountersTest, PrimeSysCPULeavesTheBaseOfGetSysCPUAlone) {
  tree_.Set("/proc/stat", kCpuA);
  auto p = MakeCounters();
  tree_.Set("/proc/stat", kCpuB);
  // The file stays the same during the window, so one millisecond is enough. The percentage comes
  // from the growth of the counters and does not depend on how long the window really lasted.
  auto primed = p->primeSysCPU(base::Context::Background(), milliseconds(1));
  ASSERT_TRUE(primed.has_value()) << primed.error().message();
  EXPECT_EQ(*primed, 0);  // both of its samples saw kCpuB
  // Had the priming call stored its sample as the base, both ends would be kCpuB and this would be
  // 0.
  EXPECT_DOUBLE_EQ(p->getSysCPU(base::Context::Background()),
                   25);  // still from kCpuA
}

TEST_F(SysCountersTest, PrimeSysCPUFailures) {
  tree_.Set("/proc/stat", kCpuA);
  auto p = MakeCounters();
  base::ScopedContext cancelled(base::Context::Background());
  cancelled.Cancel();
  // The window is far longer than the test should take. A wait that did not heed the cancelled
  // context would show as a thirty second delay as well as a wrong result.
  auto r = p->primeSysCPU(cancelled, seconds(30));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled()));

  tree_.Set("/proc/stat", std::nullopt);
  EXPECT_FALSE(
      p->primeSysCPU(base::Context::Background(), milliseconds(1)).has_value());
  // Both samples of the window lack the aggregate line. This has to be an error too, since there
  // is no percentage to hand back.
  tree_.Set("/proc/stat", "intr 1\n");
  EXPECT_FALSE(
      p->primeSysCPU(base::Context::Background(), milliseconds(1)).has_value());
}

// ---- Disk
// ------------------------------------------------------------------------

// A /proc/diskstats row; field 4 is 1 so that the row is never all zero.
std::string Disk(const std::string& name, std::uint64_t sectors_read,
                 std::uint64_t sectors_written) {
  // Sectors read stand in field 6 and sectors written in field 10. The parser skips rows whose
  // eleven counters are all zero, so without the 1 a first row of Disk("sda", 0, 0) would vanish,
  // and sda would count as new in the next reading.
  return "   8       0 " + name + " 1 0 " + std::to_string(sectors_read) +
         " 0 1 0 " + std::to_string(sectors_written) + " 0 0 0 0 0 0 0 0 0 0\n";
}

// One reading in a sequence. The file is written and the clock moved before the call, so `advance`
// is the time since the step before it, and `want` is the rate over the time since the last
// successful step.
struct DiskStep {
  std::optional<std::string> file;  // nullopt: the file is missing
  std::chrono::nanoseconds advance;
  Rates want;
  bool warn = false;
};

TEST_F(SysCountersTest, DiskRates) {
  struct Case {
    const char* name;
    std::vector<DiskStep> steps;
  };
  // After two failures the span is 1 + 1 + 2 s, so 4000 sectors give 4000 * 512 / 4 = 512,000
  // bytes per second. Going backwards is judged per counter: sda's reads give 0 while its 1000 new
  // written sectors still count. A reading with no time elapsed does become the base, as the last
  // step then sees growth of 10 and not 20. Matching by position would give 140 sectors for the
  // moved sdb, not 50.
  const Case cases[] = {
      {"first reading stores, the next measures",
       {{Disk("sda", 0, 0), seconds(0), {0, 0}},
        {Disk("sda", 2000, 1000),
         seconds(2),
         {2000 * 512 / 2, 1000 * 512 / 2}}}},
      {"fractions of a second",
       {{Disk("sda", 0, 0), seconds(0), {0, 0}},
        {Disk("sda", 1000, 0), milliseconds(250), {1000 * 512 * 4, 0}}}},
      {"disk and partition are both counted",
       {{Disk("sda", 0, 0) + Disk("sda1", 0, 0), seconds(0), {0, 0}},
        {Disk("sda", 10, 0) + Disk("sda1", 10, 0),
         seconds(1),
         {2 * 10 * 512, 0}}}},
      {"a new device counts from the next reading",
       {{Disk("sda", 100, 100), seconds(0), {0, 0}},
        {Disk("sda", 100, 100) + Disk("sdb", 5000, 5000), seconds(1), {0, 0}},
        {Disk("sda", 100, 100) + Disk("sdb", 5010, 5020),
         seconds(1),
         {10 * 512, 20 * 512}}}},
      {"a vanished device contributes nothing",
       {{Disk("sda", 10, 10) + Disk("sdb", 10, 10), seconds(0), {0, 0}},
        {Disk("sdb", 20, 30), seconds(1), {10 * 512, 20 * 512}}}},
      {"failed readings leave the previous one; success divides by the whole "
       "span",
       {{Disk("sda", 0, 0), seconds(0), {0, 0}},
        {std::nullopt, seconds(1), {0, 0}, true},
        {Disk("sda", 3000, 0) + "   8   16 sdb 1 0 x 0 0 0 0 0 0 0 0\n",
         seconds(1),
         {0, 0},
         true},
        {Disk("sda", 4000, 0), seconds(2), {4000 * 512 / 4, 0}}}},
      {"a counter that went backwards gives 0 for that device",
       {{Disk("sda", 1000, 1000) + Disk("sdb", 10, 10), seconds(0), {0, 0}},
        {Disk("sda", 500, 2000) + Disk("sdb", 20, 20),
         seconds(1),
         {10 * 512, 1000 * 512 + 10 * 512}}}},
      {"no time elapsed gives 0",
       {{Disk("sda", 10, 10), seconds(0), {0, 0}},
        {Disk("sda", 20, 20), seconds(0), {0, 0}},
        {Disk("sda", 30, 30), seconds(1), {10 * 512, 10 * 512}}}},
      // Devices are matched by name wherever they stand in the file.
      {"devices listed in another order",
       {{Disk("sda", 10, 0) + Disk("sdb", 100, 0) + Disk("sdc", 1000, 0),
         seconds(0),
         {0, 0}},
        {Disk("sdc", 1003, 0) + Disk("sda", 11, 0) + Disk("sdb", 102, 0),
         seconds(1),
         {6 * 512, 0}}}},
      {"a device added before the others",
       {{Disk("sdb", 100, 0) + Disk("sdc", 1000, 0), seconds(0), {0, 0}},
        {Disk("sda", 5, 0) + Disk("sdb", 101, 0) + Disk("sdc", 1002, 0),
         seconds(1),
         {3 * 512, 0}},
        {Disk("sda", 9, 0) + Disk("sdb", 101, 0) + Disk("sdc", 1002, 0),
         seconds(1),
         {4 * 512, 0}}}},
      {"a device gone from the middle",
       {{Disk("sda", 10, 0) + Disk("sdb", 100, 0) + Disk("sdc", 1000, 0),
         seconds(0),
         {0, 0}},
        {Disk("sda", 11, 0) + Disk("sdc", 1010, 0),
         seconds(1),
         {11 * 512, 0}}}},
      {"a name taken over by another place",
       {{Disk("sda", 10, 0) + Disk("sdb", 100, 0), seconds(0), {0, 0}},
        {Disk("sdb", 150, 0) + Disk("sdx", 7, 0), seconds(1), {50 * 512, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New counters for each case: the first step finds no earlier reading and so expects zeros.
    // Within a case the same object carries its state from step to step.
    auto p = MakeCounters();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const DiskStep& s = c.steps[i];
      // The warning check below is about this one reading, so whatever earlier steps logged has to
      // go first.
      rec_->Clear();
      tree_.Set("/proc/diskstats", s.file);
      // The clock must move before the call, because the reading takes its own time from it.
      Advance(s.advance);
      EXPECT_EQ(p->getSysDisk(base::Context::Background()), s.want);
      if (s.warn) {
        ExpectWarnWithError(Records(slog::Level::kWarn),
                            "Unable to get Disk Stats");
      } else {
        EXPECT_TRUE(Records(slog::Level::kWarn).empty());
      }
    }
  }
}

// ---- Network
// ---------------------------------------------------------------------

struct Iface {
  std::string name;
  std::uint64_t recv, sent;
};
std::string NetDev(const std::vector<Iface>& ifaces) {
  // Two header lines come first, as in the real file. On each interface line the received bytes
  // are the first counter and the sent bytes the ninth, with eight receive columns ahead of the
  // transmit ones.
  std::string s =
      "Inter-|   Receive                                                |  "
      "Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes "
      "   packets errs "
      "drop fifo colls carrier compressed\n";
  for (const Iface& i : ifaces) {
    s += "  " + i.name + ": " + std::to_string(i.recv) + " 10 0 0 0 0 0 0 " +
         std::to_string(i.sent) + " 10 0 0 0 0 0 0\n";
  }
  return s;
}

// Works like DiskStep, with the interface passed to the call as an extra input so that it can
// change between readings.
struct NetStep {
  std::optional<std::string> file;  // nullopt: the file is missing
  std::string iface;                // defaultInterface at the reading
  std::chrono::nanoseconds advance;
  Rates want;
  bool warn = false;
};

TEST_F(SysCountersTest, NetRates) {
  struct Case {
    const char* name;
    std::vector<NetStep> steps;
  };
  // Rates are bits: 1500 bytes over the 3 s since the last good reading give 1500 * 8 / 3 = 4000.
  // A failed reading keeps the base, but a good one without the wanted interface drops it, so the
  // interface starts again when it returns. The same holds for a changed name: wlan0 goes from 200
  // to 1200 bytes and gives 8000, measured from its own first reading. An empty name stores
  // nothing and logs no warning.
  const Case cases[] = {
      {"bits per second: 1,000,000 bytes in 0.5 s give 16,000,000",
       {{NetDev({{"lo", 0, 0}, {"eth0", 0, 0}}), "eth0", seconds(0), {0, 0}},
        {NetDev({{"lo", 9999, 9999}, {"eth0", 1000000, 500000}}),
         "eth0",
         milliseconds(500),
         {16000000, 8000000}}}},
      {"no default interface keeps nothing",
       {{NetDev({{"eth0", 0, 0}}), "", seconds(0), {0, 0}},
        {NetDev({{"eth0", 1000, 1000}}), "", seconds(1), {0, 0}},
        {NetDev({{"eth0", 2000, 2000}}), "eth0", seconds(1), {0, 0}},
        {NetDev({{"eth0", 3000, 4000}}), "eth0", seconds(1), {8000, 16000}}}},
      {"a changed default interface starts again",
       {{NetDev({{"eth0", 100, 100}, {"wlan0", 100, 100}}),
         "eth0",
         seconds(0),
         {0, 0}},
        {NetDev({{"eth0", 200, 200}, {"wlan0", 200, 200}}),
         "wlan0",
         seconds(1),
         {0, 0}},
        {NetDev({{"eth0", 300, 300}, {"wlan0", 1200, 700}}),
         "wlan0",
         seconds(1),
         {8000, 4000}}}},
      {"a failed reading leaves the previous one",
       {{NetDev({{"eth0", 0, 0}}), "eth0", seconds(0), {0, 0}},
        {std::nullopt, "eth0", seconds(1), {0, 0}, true},
        {"h1\nh2\neth0: 1 2 3\n", "eth0", seconds(1), {0, 0}, true},
        {NetDev({{"eth0", 1500, 3000}}), "eth0", seconds(1), {4000, 8000}}}},
      {"the interface vanishes and comes back",
       {{NetDev({{"eth0", 0, 0}}), "eth0", seconds(0), {0, 0}},
        {NetDev({{"lo", 0, 0}}), "eth0", seconds(1), {0, 0}},
        {NetDev({{"eth0", 1000, 1000}}), "eth0", seconds(1), {0, 0}},
        {NetDev({{"eth0", 2000, 2000}}), "eth0", seconds(1), {8000, 8000}}}},
      {"a counter that went backwards gives 0",
       {{NetDev({{"eth0", 5000, 5000}}), "eth0", seconds(0), {0, 0}},
        {NetDev({{"eth0", 100, 6000}}), "eth0", seconds(1), {0, 8000}}}},
      {"a bad line after the interface's still fails the reading",
       {{NetDev({{"eth0", 0, 0}}), "eth0", seconds(0), {0, 0}},
        {NetDev({{"eth0", 100, 100}}) + "  eth1: 1 2 x 4 5 6 7 8 9\n",
         "eth0",
         seconds(1),
         {0, 0},
         true},
        {NetDev({{"eth0", 1000, 1000}}), "eth0", seconds(1), {4000, 4000}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MakeCounters();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const NetStep& s = c.steps[i];
      rec_->Clear();
      tree_.Set("/proc/net/dev", s.file);
      Advance(s.advance);
      // The name is given anew at each step; it must equal the stored one for a rate to be
      // measured, and otherwise this reading only becomes the new base.
      EXPECT_EQ(p->getSysNetWithContext(base::Context::Background(), s.iface),
                s.want);
      if (s.warn) {
        ExpectWarnWithError(Records(slog::Level::kWarn),
                            "Unable to get Net Stats");
      } else {
        EXPECT_TRUE(Records(slog::Level::kWarn).empty());
      }
      // Only the default interface is kept.
      EXPECT_LE(p->netInterfacesKept(), 1u);
    }
  }
}

// ---- Long files
// -------------------------------------------------------------------

// Files far longer than one read of the line reader (16 KiB), the wanted
// lines at every offset of a read's end: the figures are those of a short
// file, and a line broken by the end of a read is read whole.
TEST_F(SysCountersTest, LongFilesReadPieceByPiece) {
  // The remainder by 13 puts 0, 1, 7, 8, 2, 3 and 9 extra letters into the interface names, so
  // each round moves the network lines to different offsets within the reads.
  for (std::size_t pad : {0, 1, 7, 8, 15, 29, 61}) {
    SCOPED_TRACE("pad " + std::to_string(pad));
    std::vector<Iface> ifaces;
    std::string disks, disks_after;
    for (int i = 0; i < 3000; ++i) {
      ifaces.push_back({"veth" + std::string(pad % 13, 'x') + std::to_string(i),
                        static_cast<std::uint64_t>(i), 7});
      disks += Disk("dm-" + std::to_string(i), 10 + pad, 10);
      disks_after += Disk("dm-" + std::to_string(i), 11 + pad, 12);
    }
    // Placed last, so the reader has to get through the 3000 other interfaces before it meets the
    // wanted one.
    ifaces.push_back({"eth0", 1000, 2000});
    auto p = MakeCounters();
    tree_.Set("/proc/net/dev", NetDev(ifaces));
    tree_.Set("/proc/diskstats", disks);
    EXPECT_EQ(p->getSysNetWithContext(base::Context::Background(), "eth0"),
              (Rates{0, 0}));
    EXPECT_EQ(p->getSysDisk(base::Context::Background()), (Rates{0, 0}));
    // 125 more bytes received and 250 sent in one second make 1000 and 2000 bits per second.
    ifaces.back() = {"eth0", 1000 + 125, 2000 + 250};
    tree_.Set("/proc/net/dev", NetDev(ifaces));
    tree_.Set("/proc/diskstats", disks_after);
    Advance(seconds(1));
    EXPECT_EQ(p->getSysNetWithContext(base::Context::Background(), "eth0"),
              (Rates{1000, 2000}));
    // Every device grew by one sector read and two written, so the sums count the devices: a row
    // lost, doubled or cut at the end of a read would shift them from 3000 * 512 and 3000 * 1024.
    EXPECT_EQ(p->getSysDisk(base::Context::Background()),
              (Rates{3000 * 512, 3000 * 2 * 512}));
    EXPECT_EQ(p->diskDevicesKept(), 3000u);
    // The tree has no /proc/stat here, so this also shows that the constructor logs nothing when
    // it cannot take its CPU sample.
    EXPECT_TRUE(Records(slog::Level::kWarn).empty());
  }
}

// ---- Process CPU
// -------------------------------------------------------------------

std::uint64_t Ticks() {
  // The rate comes from the running system, so the fixtures are written in multiples of it. One
  // second of CPU is then one Ticks(), whatever the rate is.
  return static_cast<std::uint64_t>(std::llround(ClockTicksPerSecond()));
}

// /proc/<pid>/stat with user, system and block-I/O delay times in ticks.
std::string PidStat(std::uint64_t utime, std::uint64_t stime,
                    std::uint64_t blkio) {
  // User and system time land in fields 14 and 15. The loop fills fields 25 to 41 with zeros so
  // that the delay becomes field 42. The space in the command name means that a plain split at
  // spaces would be off by one.
  std::string s = "4242 (metric test) S 1 1 1 0 -1 4194560 100 0 0 0 " +
                  std::to_string(utime) + " " + std::to_string(stime) +
                  " 0 0 20 0 3 0 500 1000 200";
  for (int field = 25; field < 42; ++field) s += " 0";
  return s + " " + std::to_string(blkio) + " 0 0 0 0 0 0 0 0 0 0\n";
}

class ProcessCpuTest : public SysCountersTest {
 protected:
  // The handle is made while the stat file exists, and no reading is taken, so each test starts
  // without a base. If the ASSERT fails here, the test body is not run.
  void SetUp() override {
    tree_.Set("/proc/4242/stat", PidStat(0, 0, 0));
    p_ = MakeCounters();
    auto h = p_->newProcessHandle(kPid);
    ASSERT_TRUE(h.has_value()) << h.error().message();
  }
  // The default interval of zero asks for the time since the previous reading and returns at once;
  // any other interval used here blocks for that window.
  base::Result<double> Read(std::chrono::nanoseconds interval = {}) {
    return p_->processCpuPercent(base::Context::Background(), interval);
  }
  std::unique_ptr<SystemCounters> p_;
};

TEST_F(ProcessCpuTest, FirstReadingStoresTheBase) {
  auto r = Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0);
  ASSERT_TRUE(p_->processHasBase());
}

TEST_F(ProcessCpuTest, ShareOfOneCPUSinceThePreviousReading) {
  const std::uint64_t t = Ticks();
  ASSERT_TRUE(Read().has_value());
  // 1 s user + 1 s system + 2 s block-I/O delay in 8 s.
  tree_.Set("/proc/4242/stat", PidStat(t, t, 2 * t));
  Advance(seconds(8));
  auto r = Read();
  ASSERT_TRUE(r.has_value());
  // User, system and delay time add up to 4 s of CPU in 8 s. The delay counts as much as the
  // others: without it this would be 25.
  EXPECT_DOUBLE_EQ(*r, 50);
  // The next reading measures from there: 3 s of CPU in 1 s on several CPUs.
  tree_.Set("/proc/4242/stat", PidStat(3 * t, 2 * t, 2 * t));
  Advance(seconds(1));
  r = Read();
  ASSERT_TRUE(r.has_value());
  // The total went from 4 to 7 seconds of CPU within one second. The figure is a share of one CPU
  // and is not held to 100.
  EXPECT_DOUBLE_EQ(*r, 300);
}

TEST_F(ProcessCpuTest, NoElapsedTimeGivesZero) {
  ASSERT_TRUE(Read().has_value());
  // The process has used a second of CPU while the clock stood still, so the division would be by
  // zero; the result is 0 instead of infinity or an error.
  tree_.Set("/proc/4242/stat", PidStat(Ticks(), 0, 0));
  auto r = Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0);
}

TEST_F(ProcessCpuTest, FailedSampleKeepsTheBase) {
  const std::uint64_t t = Ticks();
  ASSERT_TRUE(Read().has_value());
  // Cut off before the closing parenthesis, so no field after the name can be found and the sample
  // fails.
  tree_.Set("/proc/4242/stat", "4242 (metric test");
  Advance(seconds(1));
  EXPECT_FALSE(Read().has_value());
  tree_.Set("/proc/4242/stat", PidStat(t, 0, 0));
  Advance(seconds(1));
  auto r = Read();
  ASSERT_TRUE(r.has_value());
  // One second of CPU over two seconds. If the failed sample had moved the base time, only the
  // last second would count and this would be 100.
  EXPECT_DOUBLE_EQ(*r, 50);  // over both seconds
}

TEST_F(ProcessCpuTest, IntervalMeasuresTheWindowAndKeepsItsEndAsBase) {
  const std::uint64_t t = Ticks();
  // During the window the process uses 1 s of CPU in 1 s.
  on_now_ = [&] {
    // Runs right after the first sample has read the clock. That sample must have read the stat
    // file before the clock, or both samples would see t ticks and the window would measure 0.
    tree_.Set("/proc/4242/stat", PidStat(t, 0, 0));
    Advance(seconds(1));
  };
  // The real wait is a millisecond, while the elapsed time in the result is the second by which
  // the hook moved the test clock.
  auto r = Read(milliseconds(1));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_DOUBLE_EQ(*r, 100);
  // Measured from the end of the window: 2 s of CPU in 4 s.
  tree_.Set("/proc/4242/stat", PidStat(3 * t, 0, 0));
  Advance(seconds(4));
  r = Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_DOUBLE_EQ(*r, 50);
}

TEST_F(ProcessCpuTest, CancelledWaitEndsWithItsErrorAndKeepsTheFirstSample) {
  const std::uint64_t t = Ticks();
  tree_.Set("/proc/4242/stat", PidStat(t, 0, 0));
  base::ScopedContext cancelled(base::Context::Background());
  cancelled.Cancel();
  // The first sample is taken before the wait, so it exists by the time the cancellation ends the
  // call.
  auto r = p_->processCpuPercent(cancelled, seconds(30));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled()));
  tree_.Set("/proc/4242/stat", PidStat(2 * t, 0, 0));
  Advance(seconds(1));
  r = Read();
  ASSERT_TRUE(r.has_value());
  // From t to 2t ticks in one second. Without the kept sample this reading would only store a base
  // and return 0.
  EXPECT_DOUBLE_EQ(*r, 100);
}

TEST_F(SysCountersTest, ProcessHandleNeedsAReadableStatFile) {
  auto p = MakeCounters();
  EXPECT_FALSE(p->newProcessHandle(kPid).has_value());
  // With no handle there is no process to read, and that is an error, not the 0 that a handle
  // without a base returns.
  EXPECT_FALSE(
      p->processCpuPercent(base::Context::Background(), {}).has_value());
}

TEST_F(SysCountersTest, ProcessHandleNeedsAStatFileNotADirectory) {
  // The path exists but is a directory, so a mere existence check would accept it and the trouble
  // would first show at a sample.
  fs::create_directories(tree_.dir() / "proc/4242/stat");
  auto p = MakeCounters();
  EXPECT_FALSE(p->newProcessHandle(kPid).has_value());
  EXPECT_FALSE(p->hasProcessHandle());
}

// ---- Start-up
// ----------------------------------------------------------------------

TEST_F(SysCountersTest, StartUpTakesEveryBaseAndFindsTheDefaultInterface) {
  tree_.Set("/proc/stat", kCpuA);
  tree_.Set("/proc/4242/stat", PidStat(0, 0, 0));
  tree_.Set("/proc/diskstats", Disk("sda", 10, 10));
  tree_.Set("/proc/net/dev", NetDev({{"eth0", 100, 100}}));
  gateway_iface_ = "eth0";
  // The files have to be in place by now, since constructing the package already samples
  // /proc/stat.
  auto p = Make();
  p->Start();

  // One message in all: the start-up readings that succeed are silent, and only the interface
  // found is reported.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Default interface: eth0"});
  EXPECT_EQ(Records(slog::Level::kInfo).size(), 1u);
  EXPECT_EQ(p->DefaultInterface(), "eth0");
  ASSERT_TRUE(p->counters().hasProcessHandle());
  EXPECT_TRUE(p->counters().processHasBase());
  EXPECT_EQ(p->counters().diskDevicesKept(), 1u);
  // The start-up network reading ran before the default interface was known.
  EXPECT_EQ(p->counters().netInterfacesKept(), 0u);
  Advance(seconds(1));
  tree_.Set("/proc/net/dev", NetDev({{"eth0", 1100, 1100}}));
  // The counters grew by 1000 bytes, yet this is the first reading with a known interface, so it
  // can only store its base and answer zero.
  EXPECT_EQ(p->counters().getSysNetWithContext(base::Context::Background(),
                                               p->DefaultInterface()),
            (Rates{0, 0}));
  // The CPU priming left getSysCPU's base at the construction sample.
  tree_.Set("/proc/stat", kCpuB);
  EXPECT_DOUBLE_EQ(p->counters().getSysCPU(base::Context::Background()), 25);

  // The sampler runs until the package is destroyed.
  p->Post({0, 10, 1});
  // Destroying the package has to end the running sampler. It is done here, while the tree, the
  // clock and the log handler it was given still exist.
  p.reset();
}

TEST_F(SysCountersTest, StartUpLogsEveryFailureAndGoesOn) {
  auto p = Make();
  p->Start();
  // The tree is empty and no gateway is set, so each step fails in turn. The list fixes the order
  // of the steps and shows that none of them stops the ones after it; the last message appears
  // even though it has no name to give.
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Unable to create process handle for pid",
                            "Error getting system CPU percent",
                            "Unable to get Disk Stats",
                            "Unable to get Net Stats",
                            "Unable to get default gateway interface",
                            "Default interface: ",
                        }));
  auto warns = Records(slog::Level::kWarn);
  ASSERT_EQ(warns.size(), 5u);
  for (const auto& w : warns) {
    EXPECT_TRUE(slog::RecordingHandler::Find(w, "error").has_value())
        << w.message;
  }
  auto pid = slog::RecordingHandler::Find(warns[0], "pid");
  ASSERT_TRUE(pid.has_value());
  // The kind is asserted before the value is read, so that a pid logged as text fails here and is
  // not read as a number.
  ASSERT_EQ(pid->kind(), slog::Value::Kind::kInt64);
  EXPECT_EQ(pid->int64(), kPid);
  EXPECT_FALSE(p->counters().hasProcessHandle());
  EXPECT_TRUE(p->DefaultInterface().empty());
}

}  // namespace
}  // namespace lumor::stats
