// Snapshots over bad input: kernel and configuration files that are empty,
// cut short, binary garbage, or not files at all, and tools that hang or
// flood their output. Every case must end with a complete record whose
// affected figures take their not-measured values, and nothing else changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/stats/package.h"
#include "internal/stats/proc_pid_stat.h"
#include "internal/utils/dns.h"
#include "pkg/base/fs.h"
#include "tests/support/process_testing.h"
#include "tests/support/temp_dir.h"

namespace lumor::stats {
namespace {

using testsupport::TempDir;

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::CountOpenFds;
using testsupport::LiveMembers;

// The number is also spelled out in the path proc/4242/stat and in the text PidStat builds, so all
// of them have to change together.
constexpr int kPid = 4242;

// The stream is a temporary that is flushed and closed at the end of its statement, so the text is
// in the file by the time the function returns.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Bytes that no reader expects: an ELF header, NULs, invalid UTF-8, a stray
// colon or two, one line break.
const std::string& Garbage() {
  // The literal is split after the first byte because a hex escape takes in all hex digits that
  // follow, and the E of ELF is one.
  static const char bytes[] =
      "\x7f"
      "ELF\x02\x01\x01\x00\x00\xff\xfe\xc3\x28 \x80\x00\x01:\x02::\n\xe2\x82";
  // The length comes from the array and not from a terminator, since the bytes contain NULs; the
  // one taken off is the terminator the compiler adds.
  static const std::string g(bytes, sizeof bytes - 1);
  return g;
}

// ---- The device's files, before and after -----------------------------------

constexpr char kNetDevHeader[] =
    "Inter-|   Receive                            |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes "
    "   packets errs drop fifo colls carrier compressed\n";
constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
    "Window\tIRTT\n";
constexpr char kArpHeader[] =
    "IP address       HW type     Flags       HW address            Mask     "
    "Device\n";

// User time is the one field that varies. The value after it, 50 ticks of system time, is the same
// in both snapshots and so adds nothing to the difference.
std::string PidStat(int utime) {
  return std::to_string(kPid) +
         " (metricstest) S 1 4242 4242 0 -1 4194560 100 0 0 0 " +
         std::to_string(utime) +
         " 50 0 0 20 0 3 0 100 1000000 200 18446744073709551615 1 1 0 0 0 0 "
         "0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

// Every file a snapshot reads, as the first snapshot sees it.
std::map<std::string, std::string> FilesBefore() {
  return {
      {"proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\nintr 1\n"},
      {"proc/4242/stat", PidStat(100)},
      {"proc/diskstats",
       "   8       0 sda 100 0 2000 0 50 0 1000 0 0 0 0 0 0 0 0 0 0\n"},
      {"proc/net/dev", std::string(kNetDevHeader) +
                           "    lo: 500 5 0 0 0 0 0 0 500 5 0 0 0 0 0 0\n"
                           "  eth0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"},
      {"proc/meminfo",
       "MemTotal:        1000000 kB\nMemFree:          200000 kB\n"
       "Buffers:           10000 kB\nCached:           100000 kB\n"
       "SReclaimable:       5000 kB\n"},
      {"proc/net/route",
       std::string(kRouteHeader) +
           "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"},
      {"proc/net/arp", std::string(kArpHeader) +
                           "192.168.1.1      0x1         0x2         "
                           "aa:bb:cc:dd:ee:01     *        eth0\n"},
      {"proc/self/status",
       "Name:\tmetricstest\nUmask:\t0022\nState:\tS (sleeping)\n"
       "VmStk:\t     132 kB\nThreads:\t3\n"},
      {"etc/resolv.conf", "# generated\nnameserver 192.168.1.53\n"},
      {"sys/class/net/eth0/speed", "1000\n"},
      {"sys/class/net/eth0/duplex", "full\n"},
      {"sys/class/power_supply/AC/type", "Mains\n"},
      {"sys/class/power_supply/AC/online", "1\n"},
      {"sys/class/power_supply/BAT0/type", "Battery\n"},
      {"sys/class/power_supply/BAT0/capacity", "80\n"},
      {"sys/class/power_supply/BAT0/status", "Charging\n"},
      {"sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "schedutil\n"},
  };
}

// What changed by the second snapshot: the counters moved on.
std::map<std::string, std::string> FilesAfter() {
  // Starting from a copy keeps every other file identical, so a figure that differs between the
  // snapshots comes from the four counters replaced below.
  auto f = FilesBefore();
  // The sum goes from 1000 to 1400. User and system time grow by 50 each, idle by 250 and I/O wait
  // by 50, so 100 of 400 ticks are busy; I/O wait counts as not busy.
  f["proc/stat"] = "cpu  150 0 150 950 150 0 0 0 0 0\nintr 1\n";
  f["proc/4242/stat"] = PidStat(600);
  // Sectors read go from 2000 to 4000 and sectors written from 1000 to 3000, so both directions
  // move by 2000.
  f["proc/diskstats"] =
      "   8       0 sda 100 0 4000 0 50 0 3000 0 0 0 0 0 0 0 0 0 0\n";
  // The interface eth0 receives 10000 bytes more and sends 5000 more. The loopback row stays the
  // same.
  f["proc/net/dev"] = std::string(kNetDevHeader) +
                      "    lo: 500 5 0 0 0 0 0 0 500 5 0 0 0 0 0 0\n"
                      "  eth0: 11000 10 0 0 0 0 0 0 7000 20 0 0 0 0 0 0\n";
  return f;
}

// ---- A package over the tree, with every outside call faked
// ------------------

utils::Interface Eth0() {
  utils::Interface i;
  i.index = 2;
  // The tree has no file with an MTU, so the 1500 expected in the wired details is set here.
  i.mtu = 1500;
  i.name = "eth0";
  i.flags = utils::kFlagUp;
  return i;
}

// The expected latency is the second of the four rtt values, the average 0.412, and not the
// minimum before it.
constexpr char kPingOutput[] =
    "PING 192.168.1.1 (192.168.1.1) 56(84) bytes of data.\n\n"
    "--- 192.168.1.1 ping statistics ---\n"
    "5 packets transmitted, 5 received, 0% packet loss, time 4005ms\n"
    "rtt min/avg/max/mdev = 0.309/0.412/0.587/0.097 ms\n";

// The clock stands still during start-up and the first snapshot and is ten
// seconds on for the second, so every rate covers exactly ten seconds.
struct TestClock {
  // The start is taken once, when the clock is made, so two readings in the same phase are equal
  // to the last digit.
  Timestamp start = Timestamp::Now();
  int phase = 0;
  Timestamp Now() const {
    // Wall and monotonic time move by the same amount, so the interval is ten seconds whichever of
    // the two a rate is taken from.
    return {start.wall + seconds(10 * phase), start.mono + seconds(10 * phase)};
  }
};

Options FakedOptions(const fs::path& root, std::shared_ptr<TestClock> clock) {
  Options o;
  o.root = base::Root(root);
  o.pid = kPid;
  o.default_interface = [] { return base::Result<utils::Interface>(Eth0()); };
  // An unknown name is a successful lookup that finds nothing, not an error.
  o.interface_by_name = [](std::string_view name) {
    std::optional<utils::Interface> found;
    if (name == Eth0().name) found = Eth0();
    return base::Result<std::optional<utils::Interface>>(found);
  };
  // Everything except ping acts as if it were not installed. The power profile therefore has to
  // come from the scaling_governor file, which makes that file testable.
  o.run = [](const base::Context&, const std::string& name,
             const std::vector<std::string>&, const std::vector<std::string>&) {
    if (name == "ping") return utils::CmdResult{kPingOutput, 0, std::nullopt};
    return utils::CmdResult{"", -1, base::Error::New("not installed")};
  };
  // The probe reports failure, so the gateway figures the tests expect come from the ping output.
  o.tcp_probe = [](const std::string&) { return std::pair{-1.0, false}; };
  o.resolve = [](const base::Context&, const std::string&, const std::string&) {
    return base::Result<std::vector<std::string>>(
        std::vector<std::string>{"192.0.2.7"});
  };
  // The lambda holds its own share of the clock, so the clock lives as long as the options do,
  // while the test moves the phase through its own pointer.
  o.now = [clock] { return clock->Now(); };
  return o;
}

// The stream's default of six significant digits turns 25.0 into 25 and hides rounding noise in
// the last places, so figures can be compared as text.
std::string Num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The figures a snapshot takes from the files, by name; the ones that vary
// from run to run (heap, durations) are left out.
using Figures = std::map<std::string, std::string>;

Figures FiguresOf(const Stats& s) {
  Figures f;
  f["SysCPU"] = Num(s.SysCPU);
  f["ProcCPU"] = Num(s.ProcCPU);
  f["SysDiskRead"] = std::to_string(s.SysDiskRead);
  f["SysDiskWrite"] = std::to_string(s.SysDiskWrite);
  f["SysNetRecv"] = std::to_string(s.SysNetRecv);
  f["SysNetSent"] = std::to_string(s.SysNetSent);
  f["SysMemTotal"] = std::to_string(s.SysMemTotal);
  f["SysMemUsed"] = std::to_string(s.SysMemUsed);
  f["ProcGoroutines"] = std::to_string(s.ProcGoroutines);
  // The lines below read through these optionals, so a missing part has to end the function here.
  // The extra key then makes the map differ from that of a complete record.
  if (!s.Connection || !s.LAN || !s.Power || !s.LAN->Gateway || !s.LAN->Local) {
    f["incomplete"] = "record";
    return f;
  }
  f["Type"] = s.Connection->Type;
  // Wired details may be missing without making the record incomplete. Their three figures are
  // then absent, which still shows in a comparison of maps.
  if (s.Connection->Wired) {
    f["LinkSpeedMbps"] = std::to_string(s.Connection->Wired->LinkSpeedMbps);
    f["Duplex"] = s.Connection->Wired->Duplex;
    f["MTU"] = std::to_string(s.Connection->Wired->MTU);
  }
  f["Gateway.Address"] = s.LAN->Gateway->Address;
  f["Gateway.MAC"] = s.LAN->Gateway->MAC;
  f["Gateway.LatencyMs"] = Num(s.LAN->Gateway->LatencyMs);
  f["Gateway.PacketLossPct"] = Num(s.LAN->Gateway->PacketLossPct);
  f["DNSResolver"] = s.LAN->Local->DNSResolver;
  // The time itself differs from run to run, so it is reduced to whether there was a measurement.
  f["DNSResolutionMs"] = s.LAN->Local->DNSResolutionMs >= 0 ? "measured" : "-1";
  f["InterfaceUp"] = s.LAN->Local->InterfaceUp ? "true" : "false";
  f["Power.Source"] = s.Power->Source;
  f["Power.BatteryPct"] = Num(s.Power->BatteryPct);
  f["Power.IsCharging"] = s.Power->IsCharging ? "true" : "false";
  f["Power.PowerProfile"] = s.Power->PowerProfile;
  return f;
}

// How the file under test is spoilt before the second snapshot.
enum class Spoil { kNone, kEmpty, kTruncated, kGarbage, kFifo, kEndless, kDir };

const char* Name(Spoil s) {
  switch (s) {
    case Spoil::kNone:
      return "intact";
    case Spoil::kEmpty:
      return "empty";
    case Spoil::kTruncated:
      return "truncated";
    case Spoil::kGarbage:
      return "garbage";
    case Spoil::kFifo:
      return "FIFO";
    case Spoil::kEndless:
      return "endless device";
    case Spoil::kDir:
      return "directory";
  }
  // Reached by a value outside the enumerators. The switch has no default, so a compiler can warn
  // when a new way of spoiling has no name.
  return "?";
}

// Two snapshots over a tree whose file `spoilt` (if any) is spoilt between
// them; the figures of the second. Bounded: a snapshot stuck on a FIFO is
// released by opening the FIFO for writing, and the case fails.
Figures SecondSnapshot(const std::string& spoilt, Spoil how,
                       const std::string& truncated = "") {
  TempDir dir;
  const fs::path root = dir.path();
  // The tree has to be complete before the package exists, because the package reads from it as
  // soon as it starts.
  for (const auto& [name, text] : FilesBefore()) WriteFile(root / name, text);
  auto clock = std::make_shared<TestClock>();
  auto package = std::make_unique<Package>(FakedOptions(root, clock));
  Package& p = *package;

  // The snapshots run on a thread of their own so that this one can give up waiting if a reader
  // blocks.
  auto run = std::async(std::launch::async, [&] {
    // Rates are differences, so starting up and taking a first snapshot over intact files gives
    // the second one its baseline.
    p.Start();
    (void)p.GetStatsWithContext(base::Context::Background());
    for (const auto& [name, text] : FilesAfter()) WriteFile(root / name, text);
    if (!spoilt.empty()) {
      const fs::path target = root / spoilt;
      // The intact file has to go first: a FIFO, a symlink and a directory all need a name that is
      // not taken.
      fs::remove(target);
      switch (how) {
        case Spoil::kNone:
          WriteFile(target, FilesAfter()[spoilt]);
          break;
        case Spoil::kEmpty:
          WriteFile(target, "");
          break;
        case Spoil::kTruncated:
          WriteFile(target, truncated);
          break;
        case Spoil::kGarbage:
          WriteFile(target, Garbage());
          break;
        case Spoil::kFifo:
          ::mkfifo(target.c_str(), 0600);
          break;
        case Spoil::kEndless:
          // Reading this never reaches an end of file, so a reader without a limit of its own
          // would not come back.
          fs::create_symlink("/dev/zero", target);
          break;
        case Spoil::kDir:
          fs::create_directory(target);
          break;
      }
    }
    // The clock moves after the files are replaced and before the second snapshot. Left at phase
    // 0, the interval between the snapshots would be zero.
    clock->phase = 1;
    return FiguresOf(p.GetStatsWithContext(base::Context::Background()));
  });
  if (run.wait_for(seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the snapshot did not finish";
    int w = ::open((root / spoilt).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    run.wait();
    if (w >= 0) ::close(w);
  }
  Figures f = run.get();
  package.reset();  // joins the sampler before the tree goes
  return f;
}

TEST(BadFilesTest, IntactTreeIsMeasured) {
  Figures f = SecondSnapshot("", Spoil::kNone);
  // The tick rate is the system's own, so the expected share is computed from it. At 100 ticks a
  // second, 500 ticks are 5 seconds of processor time in 10, or 50 percent.
  const double ticks = ClockTicksPerSecond();
  // Busy +100 of +400 ticks; 500 ticks of user time in 10 s.
  EXPECT_EQ(f["SysCPU"], "25");
  EXPECT_EQ(f["ProcCPU"], Num(100 * (500 / ticks) / 10));
  // Sectors count as 512 bytes: 2000 of them in ten seconds are 102400 bytes a second.
  EXPECT_EQ(f["SysDiskRead"], std::to_string(2000 * 512 / 10));
  EXPECT_EQ(f["SysDiskWrite"], std::to_string(2000 * 512 / 10));
  // Network rates are in bits where disk rates are in bytes: 10000 bytes in ten seconds are 8000
  // bits a second.
  EXPECT_EQ(f["SysNetRecv"], std::to_string(10000 * 8 / 10));
  EXPECT_EQ(f["SysNetSent"], std::to_string(5000 * 8 / 10));
  EXPECT_EQ(f["SysMemTotal"], std::to_string(1000000ull * 1024));
  // Used memory is the total less free, buffers, cached and reclaimable: 1000000 - 200000 - 10000
  // - 100000 - 5000 = 685000 kB.
  EXPECT_EQ(f["SysMemUsed"], std::to_string(685000ull * 1024));
  // This is the Threads line of proc/self/status; spoiling that file turns the figure into 0.
  EXPECT_EQ(f["ProcGoroutines"], "3");
  EXPECT_EQ(f["Type"], "wired");
  EXPECT_EQ(f["LinkSpeedMbps"], "1000");
  EXPECT_EQ(f["Duplex"], "full");
  EXPECT_EQ(f["MTU"], "1500");
  EXPECT_EQ(f["Gateway.Address"], "192.168.1.1");
  EXPECT_EQ(f["Gateway.MAC"], "aa:bb:cc:dd:ee:01");
  EXPECT_EQ(f["Gateway.LatencyMs"], "0.412");
  EXPECT_EQ(f["Gateway.PacketLossPct"], "0");
  EXPECT_EQ(f["DNSResolver"], "192.168.1.53");
  EXPECT_EQ(f["DNSResolutionMs"], "measured");
  EXPECT_EQ(f["Power.Source"], "ac");
  EXPECT_EQ(f["Power.BatteryPct"], "80");
  EXPECT_EQ(f["Power.IsCharging"], "true");
  EXPECT_EQ(f["Power.PowerProfile"], "schedutil");
}

// Each file, spoilt in each way, changes only its own figures, to their
// not-measured values (or, for the texts taken whole, to what is there).
TEST(BadFilesTest, EveryReaderHasADefinedResult) {
  const Figures intact = SecondSnapshot("", Spoil::kNone);
  // Every expectation below starts as a copy of this record. If it were incomplete, broken
  // snapshots would match it and the cases would pass without testing anything.
  ASSERT_EQ(intact.count("incomplete"), 0u);

  using Change = std::function<void(Figures&, Spoil)>;
  // For these files the result does not depend on how the file was spoilt, so that argument is
  // ignored. The changes are captured by value because the function outlives the call that makes
  // it.
  auto set = [](Figures changes) {
    return [changes](Figures& f, Spoil) {
      for (const auto& [k, v] : changes) f[k] = v;
    };
  };
  // A text taken whole: the file's own trimmed text where there is one.
  auto text = [](const char* key, std::string truncated, std::string unreadable,
                 std::string empty) {
    // The first three ways leave a readable file, and each has its own result. The default covers
    // FIFO, endless device and directory, where no text can be had.
    return [=](Figures& f, Spoil how) {
      switch (how) {
        case Spoil::kEmpty:
          f[key] = empty;
          break;
        case Spoil::kTruncated:
          f[key] = truncated;
          break;
        case Spoil::kGarbage:
          f[key] = std::string(base::TrimSpace(Garbage()));
          break;
        default:
          f[key] = unreadable;
      }
    };
  };
  // Without a usable mains supply the source falls back to battery. Level and charging state come
  // from BAT0 and stay as they were, so the record then says battery and charging at once.
  const Figures on_battery = {{"Power.Source", "battery"}};
  struct Case {
    std::string file;
    // A cut-off number such as 10 for 1000 is still a valid number, so the speed, online and
    // capacity files leave this empty and the loop skips that way of spoiling.
    std::string truncated;  // empty: no truncated form of its own
    Change change;
  };
  // Some figures depend on others: without a route there is no gateway address, and so no MAC,
  // latency or loss, while a bad ARP table costs just the MAC. A cut row counts as a whole, too.
  // The truncated disk row still shows 4000 sectors read, yet both disk rates become 0, and a
  // meminfo with an intact total but a broken second line gives 0 for total and used alike.
  const Case cases[] = {
      {"proc/stat", "cpu  150 0 15", set({{"SysCPU", "-1"}})},
      {"proc/4242/stat",
       "4242 (metricstest) S 1 4242 4242 0 -1 4194560 100 0 0 0 6",
       set({{"ProcCPU", "-1"}})},
      {"proc/diskstats", "   8       0 sda 100 0 4000 0 50 0 30",
       set({{"SysDiskRead", "0"}, {"SysDiskWrite", "0"}})},
      {"proc/net/dev", std::string(kNetDevHeader) + "  eth0: 11000 10 0 0",
       set({{"SysNetRecv", "0"}, {"SysNetSent", "0"}})},
      {"proc/meminfo",
       "MemTotal:        1000000 kB\nMemFree:          200000 k",
       set({{"SysMemTotal", "0"}, {"SysMemUsed", "0"}})},
      {"proc/net/route", std::string(kRouteHeader) + "eth0\t00000000\t0101A",
       set({{"Gateway.Address", ""},
            {"Gateway.MAC", ""},
            {"Gateway.LatencyMs", "-1"},
            {"Gateway.PacketLossPct", "-1"}})},
      {"proc/net/arp", std::string(kArpHeader) + "192.168.1.1      0x1   0x2",
       set({{"Gateway.MAC", ""}})},
      {"proc/self/status", "Name:\tmetricstest\nUmask:\t0022\nThr",
       set({{"ProcGoroutines", "0"}})},
      {"etc/resolv.conf", "# generated\nnameser",
       set({{"DNSResolver", ""}, {"DNSResolutionMs", "-1"}})},
      {"sys/class/net/eth0/speed", "", set({{"LinkSpeedMbps", "0"}})},
      {"sys/class/net/eth0/duplex", "fu",
       text("Duplex", "fu", "unknown", "unknown")},
      {"sys/class/power_supply/AC/type", "Mai", set(on_battery)},
      {"sys/class/power_supply/AC/online", "", set(on_battery)},
      {"sys/class/power_supply/BAT0/type", "Batt",
       set({{"Power.BatteryPct", "-1"}, {"Power.IsCharging", "false"}})},
      {"sys/class/power_supply/BAT0/capacity", "",
       set({{"Power.BatteryPct", "-1"}})},
      {"sys/class/power_supply/BAT0/status", "Charg",
       set({{"Power.IsCharging", "false"}})},
      {"sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "sched",
       text("Power.PowerProfile", "sched", "unknown", "")},
  };
  for (const Case& c : cases) {
    // The 17 files with six ways each, less the three without a truncated form, make 99 runs, each
    // with a fresh tree and package so that no state carries over.
    for (Spoil how : {Spoil::kEmpty, Spoil::kTruncated, Spoil::kGarbage,
                      Spoil::kFifo, Spoil::kEndless, Spoil::kDir}) {
      if (how == Spoil::kTruncated && c.truncated.empty()) continue;
      SCOPED_TRACE(c.file + ", " + Name(how));
      Figures want = intact;
      c.change(want, how);
      // The whole map is compared, so a spoilt file that disturbs a figure outside its own row
      // fails here.
      EXPECT_EQ(SecondSnapshot(c.file, how, c.truncated), want);
    }
  }
}

// ---- Tools that hang or flood
// --------------------------------------------------

// A WiFi device whose tools are the scripts in `bin`, run for real.
Options RealToolOptions(const fs::path& root, const fs::path& bin) {
  Options o;
  o.root = base::Root(root);
  o.default_interface = [] {
    utils::Interface i;
    i.name = "wlan0";
    return base::Result<utils::Interface>(i);
  };
  o.interface_by_name = [](std::string_view) {
    return base::Result<std::optional<utils::Interface>>(std::nullopt);
  };
  // The name is resolved inside the scripts' directory, so the tools installed on the machine are
  // not used. The context is passed on, which is what lets the snapshot's deadline reach a running
  // script.
  o.run = [bin](const base::Context& ctx, const std::string& name,
                const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
    return utils::ExecuteCmd(ctx, (bin / name).string(), args, env);
  };
  o.tcp_probe = [](const std::string&) { return std::pair{-1.0, false}; };
  // The answer is instant but respects the context: once the deadline has passed it returns the
  // error, and the resolution time stays at -1.
  o.resolve = [](const base::Context& ctx, const std::string&,
                 const std::string&) -> base::Result<std::vector<std::string>> {
    if (auto err = ctx.Err()) return *err;
    return std::vector<std::string>{"192.0.2.7"};
  };
  return o;
}

void WriteTool(const fs::path& bin, const std::string& name,
               const std::string& body) {
  // The body runs under a plain shell, so a script's exit status is that of its last command.
  WriteFile(bin / name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec);
}

// `iw` hangs, with a child of its own holding the output pipe: the snapshot's
// deadline stops it, the tools after it do not start, and nothing is left
// behind: no zombie, no descriptor, no process of the tool's group.
TEST(FaultyToolsTest, HangingToolIsKilledAtTheDeadline) {
  TempDir dir;
  const fs::path root = dir.path() / "root", bin = dir.path() / "bin";
  // An empty wireless directory is how sysfs marks a WiFi interface, and the test expects the type
  // wifi from it.
  fs::create_directories(root / "sys/class/net/wlan0/wireless");
  WriteFile(
      root / "proc/net/route",
      std::string(kRouteHeader) +
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  WriteFile(root / "etc/resolv.conf", "nameserver 192.168.1.53\n");
  const fs::path pid_file = dir.path() / "iw.pid";
  // The script notes its own pid, then leaves a background sleep that inherits its output pipe.
  // Killing the shell alone would leave that sleep running with the pipe open, and a reader
  // waiting for end of file would stay stuck for up to 600 seconds.
  WriteTool(bin, "iw",
            "echo $$ > '" + pid_file.string() + "'\nsleep 600 &\nsleep 600");
  // Each of the other tools adds its name to this file when it runs, so the file's absence shows
  // that none was started.
  const fs::path ran = dir.path() / "ran";
  for (const char* other :
       {"iwconfig", "ping", "powerprofilesctl", "tuned-adm"}) {
    WriteTool(bin, other,
              "echo " + std::string(other) + " >> '" + ran.string() + "'");
  }

  Options o = RealToolOptions(root, bin);
  o.collect_deadline = milliseconds(1500);
  Package p(std::move(o));
  // Counted once the package exists, so descriptors it opens while being built do not look like
  // leaks of the snapshot.
  const int fds_before = CountOpenFds();

  auto started = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [&] {
    return p.GetStatsWithContext(base::Context::Background());
  });
  ASSERT_EQ(run.wait_for(seconds(60)), std::future_status::ready)
      << "the snapshot outlived its deadline";
  Stats s = run.get();
  auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the tool really hung until the deadline. A script that failed at
  // once would give the same record far sooner.
  EXPECT_GE(took, milliseconds(1500));

  // A complete record with the not-measured values.
  ASSERT_TRUE(s.Connection && s.Connection->WiFi);
  EXPECT_EQ(s.Connection->Type, "wifi");
  EXPECT_EQ(s.Connection->WiFi->SSID, "");
  ASSERT_TRUE(s.LAN && s.LAN->Gateway && s.LAN->Local);
  EXPECT_EQ(s.LAN->Gateway->Address, "192.168.1.1");
  EXPECT_EQ(s.LAN->Gateway->LatencyMs, -1);
  EXPECT_EQ(s.LAN->Local->DNSResolutionMs, -1);
  ASSERT_TRUE(s.Power.has_value());
  // With no tool started and no governor file in this tree, there is nothing to take the profile
  // from.
  EXPECT_EQ(s.Power->PowerProfile, "unknown");
  EXPECT_FALSE(fs::exists(ran)) << "a tool ran after the deadline";

  auto pid_text = base::ReadFile(pid_file);
  ASSERT_TRUE(pid_text.has_value());
  // Using the shell's pid as a group id works as long as each tool is started as the leader of its
  // own process group. The background sleep belongs to the same group and is found through it.
  const int pgid = std::stoi(*pid_text);
  std::vector<int> live = LiveMembers(pgid);
  // Killed processes do not vanish at once, so the check is repeated for up to 1000 times 10 ms,
  // ten seconds in all.
  for (int i = 0; i < 1000 && !live.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    live = LiveMembers(pgid);
  }
  EXPECT_TRUE(live.empty()) << live.size() << " process(es) of iw's group left";
  int status;
  // With no children left, running or zombie, waitpid fails with ECHILD. A child still running
  // would give 0, and an unreaped one its pid.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(CountOpenFds(), fds_before);
}

// Tools that print far more than anyone reads: the output kept is bounded,
// and what is made of it is defined.
TEST(FaultyToolsTest, FloodingToolsAreCutOff) {
  TempDir dir;
  const fs::path root = dir.path() / "root", bin = dir.path() / "bin";
  fs::create_directories(root / "sys/class/net/wlan0/wireless");
  // 64 MiB each.
  const std::string flood = "yes 'flood of lines' | head -c 67108864";
  for (const char* tool : {"iw", "powerprofilesctl"})
    WriteTool(bin, tool, flood);
  // The remaining tools fail, so they cannot supply an SSID or a profile that would hide what was
  // made of the flood.
  WriteTool(bin, "iwconfig", "exit 1");
  WriteTool(bin, "tuned-adm", "exit 1");

  Package p(RealToolOptions(root, bin));
  Stats s = p.GetStatsWithContext(base::Context::Background());

  ASSERT_TRUE(s.Connection && s.Connection->WiFi);
  // Output without a single usable field leaves the WiFi details present but at their unmeasured
  // values.
  EXPECT_EQ(s.Connection->WiFi->SSID, "");
  EXPECT_EQ(s.Connection->WiFi->RSSI, 0);
  ASSERT_TRUE(s.Power.has_value());
  // A line of the flood is 15 bytes with its line break. The size check relies on the limit not
  // being a multiple of 15; otherwise the kept text would end in a line break, and trimming would
  // make it one byte shorter.
  const std::string& profile = s.Power->PowerProfile;
  // The first kMaxCmdOutput bytes (which end inside a line: nothing to trim).
  EXPECT_EQ(profile.size(), utils::kMaxCmdOutput);
  // Matching two lines at position 0 shows that the beginning of the output was kept and not its
  // end.
  EXPECT_EQ(profile.rfind("flood of lines\nflood of lines\n", 0), 0u);
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
}  // namespace lumor::stats
