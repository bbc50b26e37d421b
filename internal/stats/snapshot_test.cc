// The record protocol of the statistics package: the swap of the current
// record, the figures the snapshot takes itself, the default interface, the
// deadline under which the collectors run and the seams each collector is
// handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/stats/package.h"
#include "internal/utils/dns.h"
#include "pkg/slog/recording.h"
#include "tests/support/fake_runner.h"
#include "tests/support/netns_testutil.h"

namespace lumor::stats {
namespace {

using std::chrono::steady_clock;

// Options that touch nothing of the host: fixture root, no default route, no
// external commands.
Options TestOptions(const std::string& tree = "meminfo/device") {
  Options o;
  o.root = base::Root(std::string(TESTDATA_DIR) + "/" + tree);
  o.default_interface = [] {
    return base::Result<utils::Interface>(base::Error::New("no route"));
  };
  o.interface_by_name = [](std::string_view) {
    return base::Result<std::optional<utils::Interface>>(std::nullopt);
  };
  o.run = [](const base::Context&, const std::string&,
             const std::vector<std::string>&, const std::vector<std::string>&) {
    return utils::CmdResult{"", -1, base::Error::New("not run in tests")};
  };
  return o;
}

utils::Interface Iface(std::string name) {
  utils::Interface i;
  i.name = std::move(name);
  return i;
}

TEST(SnapshotTest, ConsecutiveSnapshotsCoverAdjacentPeriods) {
  Package p(TestOptions());
  const Timestamp created_at_start = p.sampler().current().Created;

  auto before1 = steady_clock::now();
  Stats s1 = p.GetStatsWithContext(base::Context::Background());
  auto after1 = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto before2 = steady_clock::now();
  Stats s2 = p.GetStatsWithContext(base::Context::Background());
  auto after2 = steady_clock::now();

  // The first snapshot closes the record made when the package was built.
  EXPECT_EQ(s1.Created.mono, created_at_start.mono);
  // The second closes the record the first one put in place.
  EXPECT_GE(s2.Created.mono, before1);
  EXPECT_LE(s2.Created.mono, after1);
  // Its duration spans from the first snapshot to the second.
  EXPECT_GE(s2.Duration, before2 - after1);
  EXPECT_LE(s2.Duration, after2 - before1);
  EXPECT_GT(s2.Duration.count(), 0);
}

TEST(SnapshotTest, SwapHandsTheCurrentRecordToTheCaller) {
  Package p(TestOptions());
  p.Post({0, 1000, 1});
  p.Post({0, 500, 2});
  p.Post({1, 600, 2});
  p.sampler().addPending();

  auto before = steady_clock::now();
  Stats s = p.GetStatsWithContext(base::Context::Background());

  EXPECT_EQ(s.AgentNetBytesRecv, 1500u);
  EXPECT_EQ(s.AgentNetBytesSent, 600u);
  EXPECT_EQ(s.AgentNetPktsRecv, 3u);
  EXPECT_EQ(s.AgentNetPktsSent, 2u);

  const Stats current = p.sampler().current();
  // The fresh record starts empty: only the traffic of the next period counts.
  EXPECT_EQ(current.AgentNetBytesRecv, 0u);
  EXPECT_EQ(current.AgentNetBytesSent, 0u);
  EXPECT_EQ(current.AgentNetPktsRecv, 0u);
  EXPECT_EQ(current.AgentNetPktsSent, 0u);
  EXPECT_FALSE(current.Connection.has_value());
  EXPECT_FALSE(current.LAN.has_value());
  EXPECT_FALSE(current.Power.has_value());
  EXPECT_GE(current.Created.mono, before);
}

TEST(SnapshotTest, UptimeCountsFromPackageStart) {
  auto before_start = steady_clock::now();
  Package p(TestOptions());
  auto after_start = steady_clock::now();

  Stats s1 = p.GetStatsWithContext(base::Context::Background());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto before2 = steady_clock::now();
  Stats s2 = p.GetStatsWithContext(base::Context::Background());
  auto after2 = steady_clock::now();

  EXPECT_GE(s2.ProcUptime, before2 - after_start);
  EXPECT_LE(s2.ProcUptime, after2 - before_start);
  EXPECT_GT(s2.ProcUptime, s1.ProcUptime);
  // The package started before the record was created.
  EXPECT_GE(s2.ProcUptime, s2.Duration);
}

TEST(SnapshotTest, MemoryFigures) {
  struct Case {
    const char* tree;
    std::uint64_t total, used;
  };
  const Case cases[] = {
      {"meminfo/device", 949448ull * 1024, 174848ull * 1024},
      {"meminfo/wrapped", 262144ull * 1024, 0},
      {"meminfo/broken", 0, 0},  // an unparsable value leaves both at 0
      {"meminfo/absent", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    Package p(TestOptions(c.tree));
    Stats s = p.GetStatsWithContext(base::Context::Background());
    EXPECT_EQ(s.SysMemTotal, c.total);
    EXPECT_EQ(s.SysMemUsed, c.used);
  }
}

TEST(SnapshotTest, NoProcessHandleMarksProcessCpuFailed) {
  Package p(TestOptions());  // Start() not run: no process handle
  ASSERT_FALSE(p.counters().hasProcessHandle());
  Stats s = p.GetStatsWithContext(base::Context::Background());
  EXPECT_EQ(s.ProcCPU, -1);
}

TEST(SnapshotTest, DefaultInterfaceKeptWhenLookupFails) {
  Options o = TestOptions();
  std::vector<std::optional<std::string>> answers = {"eth7", std::nullopt,
                                                     "wlan3", std::nullopt};
  size_t call = 0;
  o.default_interface = [&]() -> base::Result<utils::Interface> {
    std::optional<std::string> a =
        call < answers.size() ? answers[call] : std::nullopt;
    ++call;
    if (!a) return base::Error::New("no default route");
    return Iface(*a);
  };
  Package p(std::move(o));

  const char* want[] = {"eth7", "eth7", "wlan3", "wlan3"};
  for (const char* name : want) {
    SCOPED_TRACE(call);
    Stats s = p.GetStatsWithContext(base::Context::Background());
    EXPECT_EQ(p.DefaultInterface(), name);
    ASSERT_TRUE(s.Connection.has_value());
    EXPECT_EQ(s.Connection->Interface, name);
  }
  EXPECT_EQ(call, 4u);
}

TEST(SnapshotTest, NoInterfaceEverFoundLeavesNameEmpty) {
  Package p(TestOptions());
  Stats s = p.GetStatsWithContext(base::Context::Background());
  EXPECT_EQ(p.DefaultInterface(), "");
  ASSERT_TRUE(s.Connection.has_value());
  EXPECT_EQ(s.Connection->Interface, "");
}

// A closed record always carries its three sub-records, even when the
// caller's context has already ended.
TEST(SnapshotTest, ClosedRecordIsCompleteEvenWhenCancelled) {
  Package p(TestOptions());
  base::ScopedContext ended(base::Context::Background());
  ended.Cancel();
  Stats s = p.GetStatsWithContext(ended.context());
  ASSERT_TRUE(s.Connection.has_value());
  ASSERT_TRUE(s.LAN.has_value());
  EXPECT_TRUE(s.LAN->Gateway.has_value());
  EXPECT_TRUE(s.LAN->Local.has_value());
  ASSERT_TRUE(s.Power.has_value());
}

// The collectors run their commands under one context derived with a 30 s
// deadline from the caller's, ended when the snapshot returns.
struct SeenContext {
  base::Context ctx;
  std::string program;
  std::optional<base::SteadyTime> deadline;
};

Options RecordingOptions(std::vector<SeenContext>& seen) {
  Options o = TestOptions();
  o.run = [&seen](const base::Context& ctx, const std::string& name,
                  const std::vector<std::string>&,
                  const std::vector<std::string>&) {
    seen.push_back({ctx, name, ctx.Deadline()});
    return utils::CmdResult{"", -1, base::Error::New("not run in tests")};
  };
  return o;
}

TEST(SnapshotTest, CollectorsShareOneThirtySecondDeadline) {
  std::vector<SeenContext> seen;
  Package p(RecordingOptions(seen));
  auto before = steady_clock::now();
  (void)p.GetStatsWithContext(base::Context::Background());
  auto after = steady_clock::now();
  // The fixture is a wired device without a route: only the power profile
  // tools run.
  std::vector<std::string> programs;
  for (const auto& s : seen) programs.push_back(s.program);
  ASSERT_EQ(programs,
            (std::vector<std::string>{"powerprofilesctl", "tuned-adm"}));

  for (const auto& s : seen) {
    SCOPED_TRACE(s.program);
    ASSERT_TRUE(s.deadline.has_value());
    EXPECT_GE(*s.deadline, before + std::chrono::seconds(30));
    EXPECT_LE(*s.deadline, after + std::chrono::seconds(30));
    EXPECT_EQ(s.deadline, seen.front().deadline);  // one shared deadline
    // Ended on the way out of the snapshot.
    ASSERT_TRUE(s.ctx.Err().has_value());
    EXPECT_TRUE(s.ctx.Err()->Is(base::ErrCanceled()));
  }
}

TEST(SnapshotTest, CollectorsKeepTheCallersEarlierDeadline) {
  std::vector<SeenContext> seen;
  Package p(RecordingOptions(seen));
  base::ScopedContext caller(base::Context::Background(),
                             std::chrono::seconds(5));
  (void)p.GetStatsWithContext(caller.context());
  ASSERT_EQ(seen.size(), 2u);  // powerprofilesctl and tuned-adm
  for (const auto& s : seen) {
    SCOPED_TRACE(s.program);
    EXPECT_EQ(s.deadline, caller.context().Deadline());
  }
  EXPECT_FALSE(caller.context().Done());  // the caller's context stays live
}

// A snapshot of a WiFi device whose tools, gateway and resolver all fail: each
// collector must reach the seams of the options it was made from (the
// command runner, the interface lookup, the TCP probe, the resolver, the
// statistics logger and the progress report), none left at its inert
// default.
TEST(SnapshotTest, EveryCollectorWorksThroughThePackagesSeams) {
  testsupport::TempRoot root;
  root.Write("/sys/class/net/wlan0/wireless/.keep", "");
  root.Write("/proc/net/route",
             "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\t"
             "Mask\t\tMTU\tWindow\tIRTT\n"
             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  root.Write("/etc/resolv.conf", "nameserver 192.0.2.53\n");

  testsupport::FakeRunner runner;
  auto rec = std::make_shared<slog::RecordingHandler>();
  std::vector<std::string> probed, resolvers, looked_up, told;
  Options o;
  o.root = base::Root(root.dir());
  o.logger = slog::Logger(rec);
  o.run = runner.Runner();
  o.default_interface = [] {
    return base::Result<utils::Interface>(Iface("wlan0"));
  };
  o.interface_by_name = [&looked_up](std::string_view name) {
    looked_up.emplace_back(name);
    return base::Result<std::optional<utils::Interface>>(Iface("wlan0"));
  };
  o.tcp_probe = [&probed](const std::string& address) {
    probed.push_back(address);
    return std::pair<double, bool>{0, false};
  };
  o.resolve = [&resolvers](const base::Context&, const std::string& resolver,
                           const std::string&) {
    resolvers.push_back(resolver);
    return base::Result<std::vector<std::string>>(
        base::Error::New("no answer"));
  };
  o.progress = [&told](std::string_view step) { told.emplace_back(step); };

  Package p(std::move(o));
  (void)p.GetStatsWithContext(base::Context::Background());

  // The command runner: the connection's, the LAN's and the power tools.
  EXPECT_EQ(runner.commands(),
            (std::vector<std::string>{
                "iw dev wlan0 link", "iwconfig wlan0",
                "iw dev wlan0 station dump", "ping -c 5 -W 2 192.168.1.1",
                "powerprofilesctl get", "tuned-adm active"}));
  // The LAN's TCP probe, the local conditions' resolver and interface
  // lookup.
  EXPECT_EQ(probed, (std::vector<std::string>{"192.168.1.1"}));
  EXPECT_EQ(resolvers, (std::vector<std::string>{"192.0.2.53"}));
  EXPECT_EQ(looked_up, (std::vector<std::string>{"wlan0"}));
  // The statistics logger: the connection's warning and the local
  // conditions' failed lookup.
  std::vector<std::string> messages;
  for (const auto& r : rec->records()) messages.push_back(r.message);
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "Unable to get WiFi info"),
      messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "DNS resolution measurement failed"),
            messages.end());
  // The progress report of every collector.
  EXPECT_EQ(
      told,
      (std::vector<std::string>{
          "running iw dev wlan0 link", "running iwconfig wlan0",
          "running iw dev wlan0 station dump", "pinging gateway 192.168.1.1",
          "probing gateway 192.168.1.1 over TCP",
          "looking up " + std::string(utils::kDNSProbeHost) + " via 192.0.2.53",
          "running powerprofilesctl get", "running tuned-adm active"}));

  // The LAN's own failure, in the same logger: the route table is gone.
  root.Write("/proc/net/route", std::nullopt);
  rec->Clear();
  (void)p.GetStatsWithContext(base::Context::Background());
  messages.clear();
  for (const auto& r : rec->records()) messages.push_back(r.message);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Unable to read /proc/net/route"),
            messages.end());
}

}  // namespace
}  // namespace lumor::stats
