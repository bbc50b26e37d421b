/*
 * Checks the LAN diagnostics from the bottom up: the route and neighbour table readers, the ping
 * summary parser, the fall back from ping to TCP, the counts kept between snapshots, and last a
 * real ping between two network namespaces. Apart from that last part, the collector tests take
 * their dependencies from FakeDeps, point the root at a fixture tree, a temporary directory or a
 * path that is not there, and replace ping and the TCP probe with recorders. Tests of the counts
 * feed several snapshots to one LANCollector, because the counts live in that object and a new one
 * starts from zero. The namespace tests share the GatewayLab fixture, which must bring up the link
 * and the DNS server before Collect runs.
 */
#include "internal/stats/lan.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/stats/net_route.h"
#include "internal/utils/dns.h"
#include "internal/utils/exec.h"
#include "internal/utils/tcp_probe.h"
#include "pkg/slog/recording.h"
#include "tests/support/netns_testutil.h"

namespace lumor::stats {
namespace {

using testsupport::Ip;
using testsupport::NetnsThread;
using testsupport::TempRoot;
using testsupport::TestDNSServer;
using testsupport::TestListener;

// The file is copied byte for byte. One that cannot be opened gives an empty string and no error,
// so a test whose expected result matches that of empty output has to check for content itself.
std::string Fixture(const std::string& rel) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fake command runner that records its calls and gives a fixed result.
struct FakeRunner {
  struct Call {
    std::string name;
    std::vector<std::string> args;
  };
  utils::CmdResult result;
  // Shared, because the runner is copied into the collector's dependencies: the copy and the test
  // must append to and read the same list.
  std::shared_ptr<std::vector<Call>> calls =
      std::make_shared<std::vector<Call>>();

  // The returned runner holds its own copy of `result`, taken now. Changing `result` afterwards
  // has no effect on it, so the result has to be set before this call.
  utils::CommandRunner Runner() {
    return [calls = calls, result = result](
               const base::Context&, const std::string& name,
               const std::vector<std::string>& args,
               const std::vector<std::string>&) {
      calls->push_back({name, args});
      return result;
    };
  }
};

// The LAN collector's dependencies over `root` (its own and the local
// conditions') with every outside contact left at its inert default: no
// command, probe or lookup reaches the network.
LANDeps FakeDeps(const base::Root& root) {
  LANDeps o;
  o.root = root;
  // The collector builds its local-conditions part from `local`, which carries a root of its own;
  // setting the outer root alone would leave that part at its default.
  o.local.root = root;
  return o;
}

// ---- Route and neighbour tables ---------------------------------------------

TEST(ParseHexIPTest, Table) {
  // The eight digits hold the address with its lowest byte first, as a little-endian kernel prints
  // it. "0101A8C0" splits into 01 01 A8 C0 and is read from the end: C0=192, A8=168, 01=1, 01=1,
  // so 192.168.1.1.
  struct Case {
    std::string in;
    std::string want;  // empty: an error
    std::string err;   // expected error text, when fixed
  } cases[] = {
      {"0101A8C0", "192.168.1.1", ""},
      {"0101a8c0", "192.168.1.1", ""},
      {"00000000", "0.0.0.0", ""},
      {"FFFFFFFF", "255.255.255.255", ""},
      {"0100007F", "127.0.0.1", ""},
      {"101A8C0", "", "invalid hex IP: 101A8C0"},
      {"00101A8C0", "", "invalid hex IP: 00101A8C0"},
      {"", "", "invalid hex IP: "},
      {"0101A8CG", "", ""},
      {"0x01A8C0", "", ""},
      {"-101A8C0", "", ""},
      {" 101A8C0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseHexIP(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      // The text is compared for inputs of the wrong length. Those with eight characters but a bad
      // one among them, such as "0x01A8C0", just have to fail.
      if (!c.err.empty()) {
        EXPECT_EQ(got.error().message(), c.err);
      }
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(GatewayAddressTest, FixtureTrees) {
  struct Case {
    std::string tree;
    std::string address;
    std::string mac;
  } cases[] = {
      // Only the first default route counts, whatever its metric.
      {"two_defaults", "192.168.1.1", "a0:b1:C2:d3:e4:f5"},
      {"no_arp_entry", "192.168.1.1", ""},
      {"no_arp_file", "192.168.1.1", ""},
      // An all-zero hardware address is an incomplete entry: none known.
      {"gateway_zero", "0.0.0.0", ""},
      {"incomplete_entry", "192.168.1.1", ""},
      // A malformed first default route hides the well-formed one after it.
      {"gateway_7", "", ""},
      {"gateway_9", "", ""},
      {"bad_hex", "", ""},
      {"no_default", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    auto rec = std::make_shared<slog::RecordingHandler>();
    LANDeps o =
        FakeDeps(base::Root(std::string(TESTDATA_DIR) + "/lan/" + c.tree));
    // Both loggers go to the same recorder, so a message from either collector would show up in
    // the final check.
    o.logger = o.local.logger = slog::Logger(rec);
    LANCollector p(o);
    auto [address, mac] =
        p.getGatewayAddressAndMAC(base::Context::Background());
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(mac, c.mac);
    // Nothing is logged even when the neighbour table is missing or the gateway is malformed: the
    // status of the neighbour read is dropped, and a bad gateway returns early with two empty
    // strings.
    EXPECT_TRUE(rec->records().empty());
  }
}

// A route table of 150,000 entries (about 20 MB, more than a whole-file read
// takes in) still gives the default route wherever it stands, and the
// neighbour and resolver files are read the same way.
TEST(GatewayAddressTest, LargeTablesAreReadLineByLine) {
  constexpr int kRoutes = 150000;
  const char* kHeader =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
      "\tWindow\tIRTT\n";
  const std::string kDefault =
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  // The kernel pads every line to 127 characters.
  auto host_route = [](int i) {
    char line[160];
    // Destinations count up from 0A000001 to 0A0249F0 for the last route (i = 149,999). None is
    // 00000000, so the one default route is the line inserted by the test.
    std::snprintf(line, sizeof line,
                  "eth0\t%08X\t00000000\t0001\t0\t0\t100\tFFFFFFFF\t0\t0\t0",
                  static_cast<unsigned>(0x0A000000 + i + 1));
    std::string padded = line;
    padded.resize(127, ' ');
    return padded + "\n";
  };
  // The default route stands first, in the middle, or after the last host route. The third
  // position equals the loop's bound, which `i` never reaches, so that line is appended after the
  // loop.
  for (const int at : {0, kRoutes / 2, kRoutes}) {
    SCOPED_TRACE(at);
    TempRoot root;
    std::string route = kHeader;
    // Each padded line is 127 characters and a newline, so the host routes take 150,000 * 128 =
    // 19,200,000 bytes; the 256 extra cover the header and the default route.
    route.reserve(kRoutes * 128 + 256);
    for (int i = 0; i < kRoutes; ++i) {
      if (i == at) route += kDefault;
      route += host_route(i);
    }
    if (at == kRoutes) route += kDefault;
    // Guards the premise: with a table below the whole-file limit, a reader that loads the file at
    // once would pass too.
    ASSERT_GT(route.size(), base::kMaxReadFileSize);
    root.Write("/proc/net/route", route);
    std::string arp = "IP address HW type Flags HW address Mask Device\n";
    for (int i = 0; i < 50000; ++i)
      arp += "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
             " 0x1 0x2 02:00:00:00:00:01 * eth0\n";
    arp += "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:f5 * eth0\n";
    root.Write("/proc/net/arp", arp);
    // One comment line of 20 MiB (20 << 20 = 20,971,520 characters) stands before the nameserver
    // line, so this case tests a single very long line where the tables test many short ones.
    std::string conf(20 << 20, '#');
    conf += "\nnameserver 192.0.2.53\n";
    root.Write("/etc/resolv.conf", conf);

    auto rec = std::make_shared<slog::RecordingHandler>();
    LANDeps o = FakeDeps(base::Root(root.dir()));
    o.logger = o.local.logger = slog::Logger(rec);
    LANCollector p(o);
    // A separate collector, because the one inside LANCollector is private; it takes the same
    // dependencies and so reads the same temporary root.
    LocalConditionsCollector local(o.local);
    auto [address, mac] =
        p.getGatewayAddressAndMAC(base::Context::Background());
    EXPECT_EQ(address, "192.168.1.1");
    EXPECT_EQ(mac, "a0:b1:c2:d3:e4:f5");
    EXPECT_EQ(local.getDNSResolver(base::Context::Background()), "192.0.2.53");
    EXPECT_TRUE(rec->records().empty());
  }
}

TEST(GatewayAddressTest, UnreadableRouteFileLogsAtDebug) {
  auto rec = std::make_shared<slog::RecordingHandler>();
  LANDeps o =
      FakeDeps(base::Root(std::string(TESTDATA_DIR) + "/lan/does_not_exist"));
  o.logger = o.local.logger = slog::Logger(rec);
  LANCollector p(o);
  auto [address, mac] = p.getGatewayAddressAndMAC(base::Context::Background());
  EXPECT_EQ(address, "");
  EXPECT_EQ(mac, "");
  auto records = rec->records();
  // One record and not two: a failed route read returns before the neighbour table is tried, as
  // without a gateway there is no address to look up.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, slog::Level::kDebug);
  EXPECT_EQ(records[0].message, "Unable to read /proc/net/route");
  auto err = slog::RecordingHandler::Find(records[0], "error");
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->string().find("route"), std::string::npos) << err->string();
}

TEST(NetRouteTest, TextEdgeCases) {
  // Header only, a trailing line without newline, blank lines.
  EXPECT_EQ(defaultGatewayFromRoute(""), std::nullopt);
  EXPECT_EQ(defaultGatewayFromRoute("Iface\tDestination\tGateway\n"),
            std::nullopt);
  // The header itself is never taken for a route.
  EXPECT_EQ(defaultGatewayFromRoute("x 00000000 0101A8C0\n"), std::nullopt);
  // An empty line and one of blanks are passed over, and the last line counts without its newline.
  // Three fields are enough for a route: interface, destination, gateway.
  EXPECT_EQ(defaultGatewayFromRoute("h\n\n  \neth0 00000000 0101A8C0"),
            "192.168.1.1");
  // The entry stops after the flags. The hardware address is the fourth field, so there is none to
  // return.
  EXPECT_EQ(macFromARP("h\n192.168.1.1 0x1 0x2", "192.168.1.1"), "");
  // The first line is skipped as the header even though it looks like an entry for the address
  // asked for.
  EXPECT_EQ(macFromARP("192.168.1.1 0x1 0x2 aa:bb\n", "192.168.1.1"), "");
  EXPECT_EQ(
      macFromARP("h\n192.168.1.10 0x1 0x2 aa:aa\n192.168.1.1 0x1 0x2 bb:bb",
                 "192.168.1.1"),
      "bb:bb");
}

// ---- Ping
// ---------------------------------------------------------------------

TEST(ParsePingOutputTest, RealOutputs) {
  // A latency of -1 means no average was taken from the output, while 0 is a figure. An average
  // made of digits and dots that is not one number, such as "1.2.3", matches the pattern and reads
  // as 0, not as -1.
  struct Case {
    std::string file;
    double latency;
    double loss;
  } cases[] = {
      {"iputils_0.txt", 0.412, 0},
      {"iputils_12_5.txt", 3.234, 12.5},
      {"iputils_100.txt", -1, 100},
      {"iputils_100_errors.txt", -1, 100},
      {"busybox_0.txt", 2.2, 0},
      {"busybox_100.txt", -1, 100},
      {"stddev_form.txt", 3.064, 0},
      // A reply-time line without a loss line is not trusted.
      {"no_loss_line.txt", -1, 100},
      {"unknown_host.txt", -1, 100},
      {"bad_average.txt", 0, 0},
      // Debian 12's ping in the VM: a quiet link; the gateway ignoring ping;
      // a link dropping during the run ("+3 errors", and "pipe 4" after the
      // reply times); no link at all (no reply-time line, only "pipe 4").
      {"vm_iputils_0.txt", 5.674, 0},
      {"vm_iputils_100_ignored.txt", -1, 100},
      {"vm_iputils_80_errors_pipe.txt", 8.844, 80},
      {"vm_iputils_100_unreachable.txt", -1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = Fixture("ping/" + c.file);
    // A missing fixture reads as empty, and empty output parses to (-1, 100), which many rows
    // expect. Without this check those rows would pass with no file at all.
    ASSERT_FALSE(out.empty());
    auto [latency, loss] = parsePingOutput(out);
    EXPECT_DOUBLE_EQ(latency, c.latency);
    EXPECT_DOUBLE_EQ(loss, c.loss);
  }
}

// Output from a broken ping or something posing as one: the loss is kept as
// the tool reports it, and only a figure beyond a double becomes total loss,
// so the report can still be written.
TEST(ParsePingOutputTest, FiguresOutOfRange) {
  // A double ends near 1.8e308, so 400 nines read as infinity. The two figures are judged apart:
  // an infinite loss becomes 100, an infinite average becomes -1 and leaves the loss at its own 0.
  const std::string huge(400, '9');  // beyond the range of a double
  struct Case {
    std::string name;
    std::string output;
    double latency;
    double loss;
  } cases[] = {
      {"loss above total",
       "5 packets transmitted, 0 received, 192.0% packet loss\n", -1, 192},
      {"loss as reported", "250% packet loss\n", -1, 250},
      {"fractional loss above total",
       "5 packets transmitted, 2 received, +9 errors, 160.5% packet loss\n", -1,
       160.5},
      {"loss beyond a double", huge + "% packet loss\n", -1, 100},
      {"average beyond a double",
       "0% packet loss\nrtt min/avg/max/mdev = 1.0/" + huge + "/3.0/0.1 ms\n",
       -1, 0},
      {"total loss exactly", "100% packet loss\n", -1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [latency, loss] = parsePingOutput(c.output);
    EXPECT_DOUBLE_EQ(latency, c.latency);
    EXPECT_DOUBLE_EQ(loss, c.loss);
  }
}

// An error alone does not discard the output. pingGateway gives up early when there is an error
// and no text; otherwise the parser decides. "BusyBox partial loss" exits with 1 and still yields
// 1.5 ms and 33 percent, and a clean exit without text reaches (-1, 100) through the parser.
TEST(PingGatewayTest, RunsPingAndReadsItsOutputWhateverTheExitStatus) {
  struct Case {
    std::string name;
    utils::CmdResult result;
    double latency;
    double loss;
  } cases[] = {
      {"success", {Fixture("ping/iputils_0.txt"), 0, std::nullopt}, 0.412, 0},
      {"non-zero exit with a summary",
       {Fixture("ping/iputils_100.txt"), 1, base::Error::New("exit status 1")},
       -1,
       100},
      {"BusyBox partial loss exit 1",
       {"3 packets transmitted, 2 packets received, 33% packet loss\n"
        "round-trip min/avg/max = 1.0/1.5/2.0 ms\n",
        1, base::Error::New("exit status 1")},
       1.5,
       33},
      {"missing program",
       {"", -1, base::Error::New("executable file not found")},
       -1,
       100},
      {"success without output", {"", 0, std::nullopt}, -1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner fake{c.result};
    // The root need not exist: pingGateway gets the address as an argument and reads no file.
    LANDeps o = FakeDeps(base::Root("/nonexistent"));
    o.run = fake.Runner();
    LANCollector p(o);
    auto [latency, loss] =
        p.pingGateway(base::Context::Background(), "192.168.1.1");
    EXPECT_DOUBLE_EQ(latency, c.latency);
    EXPECT_DOUBLE_EQ(loss, c.loss);
    ASSERT_EQ(fake.calls->size(), 1u);
    EXPECT_EQ((*fake.calls)[0].name, "ping");
    // Five echo requests with a reply timeout of two seconds. The list is compared whole, so a
    // change to the arguments in pingGateway has to be made here too.
    EXPECT_EQ((*fake.calls)[0].args,
              (std::vector<std::string>{"-c", "5", "-W", "2", "192.168.1.1"}));
  }
}

// ---- Gateway measurement
// ------------------------------------------------------

TEST(CollectGatewayInfoTest, PingThenTCPFallback) {
  // The probe runs from a loss of 100 up. At 12.5 percent the ping figures stand; at 250 a failed
  // probe leaves 250 as reported; a probe that reaches the gateway replaces both figures, with its
  // own time and a loss of 0. Without a gateway address neither tool runs, and both figures keep
  // their initial -1 although the fake probe would have answered.
  struct Case {
    std::string name;
    std::string tree;
    std::string ping_output;  // empty: ping fails without output
    std::pair<double, bool> probe;
    double latency;
    double loss;
    bool pinged;
    bool probed;
  } cases[] = {
      {"replies",
       "two_defaults",
       Fixture("ping/iputils_0.txt"),
       {-1, false},
       0.412,
       0,
       true,
       false},
      {"partial loss keeps ping figures",
       "two_defaults",
       Fixture("ping/iputils_12_5.txt"),
       {-1, false},
       3.234,
       12.5,
       true,
       false},
      {"total loss, probe reaches",
       "two_defaults",
       Fixture("ping/iputils_100.txt"),
       {1.234, true},
       1.234,
       0,
       true,
       true},
      {"total loss, probe fails",
       "two_defaults",
       Fixture("ping/busybox_100.txt"),
       {-1, false},
       -1,
       100,
       true,
       true},
      {"loss above total kept, probe fails",
       "two_defaults",
       "5 packets transmitted, 0 received, +10 errors, 250% packet loss\n",
       {-1, false},
       -1,
       250,
       true,
       true},
      {"no ping output, probe reaches",
       "two_defaults",
       "",
       {0.5, true},
       0.5,
       0,
       true,
       true},
      {"unusable output, probe fails",
       "two_defaults",
       Fixture("ping/no_loss_line.txt"),
       {-1, false},
       -1,
       100,
       true,
       true},
      {"gateway 0.0.0.0 is pinged",
       "gateway_zero",
       Fixture("ping/iputils_0.txt"),
       {-1, false},
       0.412,
       0,
       true,
       false},
      {"no default route",
       "no_default",
       Fixture("ping/iputils_0.txt"),
       {1, true},
       -1,
       -1,
       false,
       false},
      {"malformed gateway",
       "gateway_9",
       Fixture("ping/iputils_0.txt"),
       {1, true},
       -1,
       -1,
       false,
       false},
      {"no route file",
       "does_not_exist",
       Fixture("ping/iputils_0.txt"),
       {1, true},
       -1,
       -1,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner fake;
    // Set before Runner() is called, which copies it. The empty case stands for a program that
    // could not be started: an error and no output, the pair on which pingGateway returns without
    // parsing.
    fake.result =
        c.ping_output.empty()
            ? utils::CmdResult{"", -1, base::Error::New("exec: not found")}
            : utils::CmdResult{c.ping_output, 0, std::nullopt};
    // Held by shared pointer for the same reason as the runner's calls: the probe is copied into
    // the collector, and the test reads the list afterwards.
    auto probed = std::make_shared<std::vector<std::string>>();
    LANDeps o =
        FakeDeps(base::Root(std::string(TESTDATA_DIR) + "/lan/" + c.tree));
    o.run = fake.Runner();
    o.tcp_probe = [probed, r = c.probe](const std::string& addr) {
      probed->push_back(addr);
      return r;
    };
    LANCollector p(o);
    GatewayInfo gw = p.collectGatewayInfo(base::Context::Background());
    EXPECT_DOUBLE_EQ(gw.LatencyMs, c.latency);
    EXPECT_DOUBLE_EQ(gw.PacketLossPct, c.loss);
    EXPECT_EQ(!fake.calls->empty(), c.pinged);
    if (c.pinged) {
      // The address is the last argument of ping, after the options. It is compared with the
      // reported gateway, so the rows need not repeat it.
      EXPECT_EQ((*fake.calls)[0].args.back(), gw.Address);
    }
    EXPECT_EQ(!probed->empty(), c.probed);
    if (c.probed) {
      EXPECT_EQ((*probed)[0], gw.Address);
    }
  }
}

// Each address is compared with the one from the snapshot just before, even if that was empty. In
// "X, empty, Y" the empty one replaces X, so Y has nothing to differ from and the count stays 0.
// In "X, X, Y, Y, X" the third and fifth snapshots differ from their predecessor: 0, 0, 1, 1, 2.
// The comparison is exact, unlike that of WiFi access points, so a change of letter case counts.
TEST(CollectGatewayInfoTest, HardwareAddressChangesBetweenSnapshots) {
  struct Case {
    std::string name;
    std::vector<std::string> macs;  // one per snapshot; empty: not in the table
    std::vector<Word> want;
  } cases[] = {
      {"first snapshot", {"aa:aa:aa:aa:aa:01"}, {0}},
      {"X, empty, Y",
       {"aa:aa:aa:aa:aa:01", "", "aa:aa:aa:aa:aa:02"},
       {0, 0, 0}},
      {"X, Y", {"aa:aa:aa:aa:aa:01", "aa:aa:aa:aa:aa:02"}, {0, 1}},
      {"X, X, Y, Y, X", {"x", "x", "y", "y", "x"}, {0, 0, 1, 1, 2}},
      {"letter case counts",
       {"aa:aa:aa:aa:aa:0a", "AA:AA:AA:AA:AA:0A"},
       {0, 1}},
      // The link dropped: the kernel keeps an incomplete, all-zero entry.
      // That is no address, so no change is counted.
      {"X, incomplete, X",
       {"aa:aa:aa:aa:aa:01", "00:00:00:00:00:00", "aa:aa:aa:aa:aa:01"},
       {0, 0, 0}},
      {"X, incomplete", {"aa:aa:aa:aa:aa:01", "00:00:00:00:00:00"}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.Write(
        "/proc/net/route",
        "Iface\tDestination\tGateway\nwlan0\t00000000\t0101A8C0\t0003\n");
    FakeRunner fake{{Fixture("ping/iputils_0.txt"), 0, std::nullopt}};
    LANDeps o = FakeDeps(base::Root(root.dir()));
    o.run = fake.Runner();
    // Made once per case, outside the snapshot loop: the last address and the count are kept in
    // the collector.
    LANCollector p(o);
    for (size_t i = 0; i < c.macs.size(); ++i) {
      std::string arp = "IP address HW type Flags HW address Mask Device\n";
      // An empty address writes no entry, leaving a table with just its header. The all-zero
      // address is written out, so that case goes through the reader's own rule for incomplete
      // entries.
      if (!c.macs[i].empty())
        arp += "192.168.1.1 0x1 0x2 " + c.macs[i] + " * wlan0\n";
      root.Write("/proc/net/arp", arp);
      GatewayInfo gw = p.collectGatewayInfo(base::Context::Background());
      // An all-zero address is expected back as an empty string, the form in which the tracker
      // sees it too.
      const std::string want_mac =
          isZeroMAC(c.macs[i]) ? std::string() : c.macs[i];
      EXPECT_EQ(gw.MAC, want_mac) << "snapshot " << i;
      EXPECT_EQ(gw.ARPChanges, c.want[i]) << "snapshot " << i;
    }
  }
}

// ---- WiFi stability
// -------------------------------------------------------------

ConnectionInfo WiFiConn(const std::string& bssid) {
  ConnectionInfo c;
  c.Type = kConnectionWiFi;
  c.Interface = "wlan0";
  // The details are optional and have to be created before the access point can be stored in them.
  c.WiFi = WiFiDetails{};
  c.WiFi->BSSID = bssid;
  return c;
}

// Its type is what makes collectLANDiagnostics skip the WiFi part, so the tracker does not hear of
// the snapshot.
ConnectionInfo WiredConn() {
  ConnectionInfo c;
  c.Type = kConnectionWired;
  c.Interface = "eth0";
  c.Wired = WiredDetails{};
  return c;
}

TEST(CollectWiFiStabilityTest, RoamingAndDisconnectSequences) {
  // The two counts are running totals, not the events of this step.
  struct Step {
    std::optional<std::string> bssid;  // nullopt: a wired snapshot
    Word roaming;
    Word disconnect;
  };
  // In the first row B differs from A and is a roam, the empty one after B is a disconnect, and C
  // after none counts nothing. A wired snapshot is no observation: in "A, wired, B" the last
  // access point is still A, so B is a roam. In "repeated losses" the second empty one follows an
  // empty one and adds nothing; the next loss needs A to be seen again first.
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"A, A, B, empty, C",
       {{"A", 0, 0}, {"A", 0, 0}, {"B", 1, 0}, {"", 1, 1}, {"C", 1, 1}}},
      {"first snapshot only records the baseline", {{"A", 0, 0}}},
      {"empty first, then A", {{"", 0, 0}, {"A", 0, 0}, {"B", 1, 0}}},
      {"wired snapshots leave the WiFi state alone",
       {{"A", 0, 0},
        {std::nullopt, 0, 0},
        {"B", 1, 0},
        {std::nullopt, 1, 0},
        {"", 1, 1}}},
      {"repeated losses",
       {{"A", 0, 0}, {"", 0, 1}, {"", 0, 1}, {"A", 0, 1}, {"", 0, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LANCollector p(FakeDeps(base::Root("/nonexistent")));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // An empty string still makes a WiFi snapshot, one without an access point; a missing value
      // makes a wired one.
      ConnectionInfo conn = s.bssid ? WiFiConn(*s.bssid) : WiredConn();
      LANDiagnostics lan =
          p.collectLANDiagnostics(base::Context::Background(), "", &conn);
      if (!s.bssid) {
        EXPECT_FALSE(lan.WiFi.has_value()) << "snapshot " << i;
        continue;
      }
      ASSERT_TRUE(lan.WiFi.has_value()) << "snapshot " << i;
      EXPECT_EQ(lan.WiFi->RoamingEvents, s.roaming) << "snapshot " << i;
      EXPECT_EQ(lan.WiFi->DisconnectEvents, s.disconnect) << "snapshot " << i;
    }
  }
}

TEST(CollectWiFiStabilityTest, WiFiWithoutDetailsCountsAsNoAccessPoint) {
  LANCollector p(FakeDeps(base::Root("/nonexistent")));
  ConnectionInfo a = WiFiConn("A");
  // WiFi by type but with no details. collectWiFiStability then passes on an empty access point,
  // which after "A" is a disconnect.
  ConnectionInfo bare;
  bare.Type = kConnectionWiFi;
  EXPECT_EQ(p.collectWiFiStability(&a).DisconnectEvents, 0);
  EXPECT_EQ(p.collectWiFiStability(&bare).DisconnectEvents, 1);
}

// The gateway and local parts are filled in for each kind of connection, and with no connection
// record as well; the WiFi part depends on the type. With no route file under the root there is no
// gateway to ping, so its latency stays at -1.
TEST(CollectLANDiagnosticsTest, PartsPresent) {
  LANCollector p(FakeDeps(base::Root("/nonexistent")));
  ConnectionInfo wifi = WiFiConn("A"), wired = WiredConn();
  struct Case {
    std::string name;
    const ConnectionInfo* conn;
    bool wifi;
  } cases[] = {{"wifi", &wifi, true},
               {"wired", &wired, false},
               {"no record", nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LANDiagnostics lan =
        p.collectLANDiagnostics(base::Context::Background(), "eth0", c.conn);
    EXPECT_EQ(lan.WiFi.has_value(), c.wifi);
    ASSERT_TRUE(lan.Gateway.has_value());
    ASSERT_TRUE(lan.Local.has_value());
    EXPECT_EQ(lan.Gateway->LatencyMs, -1);
    EXPECT_EQ(lan.Local->DNSResolutionMs, -1);
  }
}

// ---- End to end: a device and a gateway namespace joined by veth
// ------------------

constexpr const char* kGatewayIP = "10.200.0.1";
constexpr const char* kDeviceIP = "10.200.0.2";
// Given to the gateway's end of the link when it is created, so the tests can compare the
// neighbour table with a known value.
constexpr const char* kGatewayMAC = "02:00:5e:00:53:01";

// Two threads, each in a network namespace of its own, play the device and its gateway over a veth
// pair. Code passed to Run sees the interfaces, routes and sockets of that thread's namespace, so
// each step has to run on the right one.
class GatewayLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without its namespaces the test cannot run on this machine, so it is skipped with the reason
    // and not failed.
    if (!gw_.ok()) GTEST_SKIP() << gw_.why();
    if (!dev_.ok()) GTEST_SKIP() << dev_.why();
    std::string err;
    // `ok` and `err` carry the outcome out of the lambdas: an ASSERT inside one would return from
    // the lambda and let SetUp go on.
    bool ok = false;
    dev_.Run([&] {
      // The chain stops at the first command that fails. The order matters: the pair is made with
      // its far end placed in the gateway's namespace by thread id, and the default route can be
      // added only once vd0 has its address and is up, since the gateway must be reachable.
      ok = Ip({"link", "add", "name", "vd0", "type", "veth", "peer", "name",
               "vg0", "address", kGatewayMAC, "netns",
               std::to_string(gw_.tid())},
              &err) &&
           Ip({"addr", "add", std::string(kDeviceIP) + "/24", "dev", "vd0"},
              &err) &&
           Ip({"link", "set", "vd0", "up"}, &err) &&
           Ip({"route", "add", "default", "via", kGatewayIP, "dev", "vd0"},
              &err);
    });
    ASSERT_TRUE(ok) << err;
    gw_.Run([&] {
      ok = Ip({"addr", "add", std::string(kGatewayIP) + "/24", "dev", "vg0"},
              &err) &&
           Ip({"link", "set", "vg0", "up"}, &err);
      // Created on the gateway's thread, because a socket belongs to the namespace of the thread
      // that opens it, and after the address, which must exist before a server can bind to it. On
      // a failure above it stays null; the assertion on `ok` below stops before it is used.
      if (ok) dns_ = std::make_unique<TestDNSServer>(kGatewayIP, false);
    });
    ASSERT_TRUE(ok) << err;
    ASSERT_TRUE(dns_->ok());

    // The device's view of /proc is that of the thread that reads it, and
    // its resolver is the gateway.
    std::filesystem::create_directory_symlink("/proc/thread-self",
                                              root_.dir() / "proc");
    root_.Write("/etc/resolv.conf",
                "nameserver " + std::string(kGatewayIP) + "\n");
  }

  // Collects the LAN diagnostics on the device, as a wired snapshot would.
  LANDiagnostics Collect(std::vector<std::string>* ping_outputs) {
    LANDeps o = FakeDeps(base::Root(root_.dir()));
    // Runs the real ping on the device's thread and keeps its text for the test. `ping_outputs` is
    // held as a plain pointer, so the vector has to outlive the run.
    o.run = [ping_outputs](const base::Context&, const std::string& name,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>&) {
      std::vector<std::string> argv{name};
      argv.insert(argv.end(), args.begin(), args.end());
      testsupport::Finished f = testsupport::RunBounded(
          argv, testsupport::Environ(), std::chrono::seconds(20));
      utils::CmdResult r;
      r.output = f.out + f.err;
      r.exit_code = f.exit_code;
      // A non-zero exit becomes an error beside the output, the case pingGateway has to handle
      // when replies are missing.
      if (f.exit_code != 0)
        r.error = base::Error::New(name + ": exit status " +
                                   std::to_string(f.exit_code));
      ping_outputs->push_back(r.output);
      return r;
    };
    // The real interface table, probe and resolver: they run in the device's
    // namespace.
    o.tcp_probe = utils::tcpProbeGateway;
    o.local.interface_by_name = utils::InterfaceByName;
    o.local.resolve = utils::customResolve;
    LANDiagnostics lan;
    dev_.Run([&] {
      LANCollector p(o);
      // Fill the neighbour table as earlier traffic would have: nothing listens
      // on the gateway's port 80, so this is one refused connection.
      (void)utils::tcpProbeGateway(kGatewayIP);
      // Limits the whole snapshot; the 30 seconds are longer than the 20 allowed to the ping
      // alone.
      base::ScopedContext ctx(base::Context::Background(),
                              std::chrono::seconds(30));
      ConnectionInfo wired = WiredConn();
      // Replaces the helper's eth0 with the device's end of the pair. The collector takes the
      // interface from its own argument and reads just the type from this record.
      wired.Interface = "vd0";
      lan = p.collectLANDiagnostics(ctx, "vd0", &wired);
    });
    return lan;
  }

  // Members are destroyed in reverse order, so the DNS server goes first, while the gateway's
  // thread still exists.
  NetnsThread gw_;
  NetnsThread dev_;
  TempRoot root_;
  std::unique_ptr<TestDNSServer> dns_;
};

TEST_F(GatewayLab, GatewayAnswersPing) {
  std::vector<std::string> pings;
  LANDiagnostics lan = Collect(&pings);

  EXPECT_FALSE(lan.WiFi.has_value());
  ASSERT_TRUE(lan.Gateway.has_value());
  EXPECT_EQ(lan.Gateway->Address, kGatewayIP);
  EXPECT_EQ(lan.Gateway->MAC, kGatewayMAC);
  EXPECT_GT(lan.Gateway->LatencyMs, 0);
  EXPECT_EQ(lan.Gateway->PacketLossPct, 0);
  // Collect makes a new collector each time, so this is a first snapshot with nothing to compare
  // the address with.
  EXPECT_EQ(lan.Gateway->ARPChanges, 0);
  ASSERT_EQ(pings.size(), 1u);

  ASSERT_TRUE(lan.Local.has_value());
  EXPECT_EQ(lan.Local->DNSResolver, kGatewayIP);
  EXPECT_GT(lan.Local->DNSResolutionMs, 0);
  EXPECT_TRUE(lan.Local->InterfaceUp);
  EXPECT_EQ(lan.Local->InterfaceFlaps, 0);
  bool asked_a = false, asked_aaaa = false;
  // Query type 1 is A and 28 is AAAA: one lookup of the probe name has to ask for both address
  // families.
  for (const auto& q : dns_->questions()) {
    EXPECT_EQ(q.name, utils::kDNSProbeHost);
    asked_a |= q.type == 1;
    asked_aaaa |= q.type == 28;
  }
  EXPECT_TRUE(asked_a);
  EXPECT_TRUE(asked_aaaa);

  base::ArtifactMap m = ExportArtifacts(&lan);
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(base::Lookup(m, "gateway_packet_loss_pct"), base::Value(0.0));
  // The measured times differ from run to run, so the type is checked and not the value.
  EXPECT_TRUE(
      std::holds_alternative<double>(base::Lookup(m, "gateway_latency_ms")));
  EXPECT_TRUE(std::holds_alternative<double>(
      base::Lookup(m, "local_dns_resolution_ms")));
}

TEST_F(GatewayLab, GatewayIgnoresPingAndRefusesPort80) {
  bool ignoring = false;
  // The setting belongs to a network namespace, hence the gateway's thread. It is read back
  // because a stream write that fails raises no error, and the gateway would then go on answering.
  // The writing stream is a temporary, closed at the end of its statement, before the read.
  gw_.Run([&] {
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1\n";
    std::ifstream in("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    int v = 0;
    in >> v;
    ignoring = v == 1;
  });
  ASSERT_TRUE(ignoring);

  std::vector<std::string> pings;
  LANDiagnostics lan = Collect(&pings);
  ASSERT_EQ(pings.size(), 1u);
  // Proves that ping got no reply, so the figures below must come from the TCP probe: ping parses
  // to (-1, 100), the loss reaches 100, and the refused connection supplies the latency and resets
  // the loss to 0.
  EXPECT_NE(pings[0].find("100% packet loss"), std::string::npos) << pings[0];

  ASSERT_TRUE(lan.Gateway.has_value());
  EXPECT_EQ(lan.Gateway->Address, kGatewayIP);
  EXPECT_EQ(lan.Gateway->MAC, kGatewayMAC);
  // The refused connection on port 80 is the measurement.
  EXPECT_GT(lan.Gateway->LatencyMs, 0);
  EXPECT_EQ(lan.Gateway->PacketLossPct, 0);
}

}  // namespace
}  // namespace lumor::stats
