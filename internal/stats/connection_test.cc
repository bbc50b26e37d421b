#include "internal/stats/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/stats/iw_parse.h"
#include "internal/stats/lan.h"
#include "pkg/base/fs.h"
#include "pkg/slog/recording.h"
#include "tests/support/fake_runner.h"

namespace lumor::stats {
namespace {

using base::Word;
using testsupport::Fails;
using testsupport::FakeRunner;
using testsupport::Ok;

// The station interface's files as Debian 12's kernel showed them in the VM
// (scripts/vm), associated and after a disconnect.
const std::string kVmAssociated =
    std::string(TESTDATA_DIR) + "/vm_sysfs/associated";
const std::string kVmDisconnected =
    std::string(TESTDATA_DIR) + "/vm_sysfs/disconnected";

// The limits of Word are where the parsers saturate; expected texts are built from them instead of
// written out, since they differ with the word size.
constexpr Word kMax = std::numeric_limits<Word>::max();
constexpr Word kMin = std::numeric_limits<Word>::min();
constexpr bool k64 = sizeof(Word) == 8;
// 3000000000 lies beyond 2^31: a 64-bit word holds it, a 32-bit one saturates.
constexpr Word kThreeBillion = k64 ? static_cast<Word>(3000000000LL) : kMax;

// A failed read records a test failure but does not stop the test: the caller goes on with empty
// text, so a mismatch reported after it may only be a consequence.
std::string Fixture(const std::string& name) {
  auto text = base::ReadFile(std::filesystem::path(TESTDATA_DIR) / "iw" / name);
  // The error is asked for only when there is no value, because the message operand is an ordinary
  // expression that must be valid in both cases.
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message());
  return text.value_or("");
}

// Every field, so that a mismatch shows the whole record.
std::string Describe(const WiFiDetails& d) {
  // The quotes around the two names make empty and padded values visible. The field order and
  // spelling are repeated in the expected strings of the tables, so a change here means changing
  // those as well.
  std::ostringstream o;
  o << "{SSID=\"" << d.SSID << "\" BSSID=\"" << d.BSSID
    << "\" Channel=" << d.Channel << " RSSI=" << d.RSSI << " Noise=" << d.Noise
    << " SNR=" << d.SNR << " TxRate=" << d.TxRate << " RxRate=" << d.RxRate
    << "}";
  return o.str();
}

// ---- Channel rule ---------------------------------------------------------

TEST(ChannelFromFrequencyTest, BandsAndTheirBoundaries) {
  struct Case {
    Word mhz;
    Word want;
  };
  // Channels inside a band go up by one for each 5 MHz: 2437 gives (2437 - 2407) / 5 = 6, 5180
  // gives (5180 - 5000) / 5 = 36 and 7115 gives (7115 - 5950) / 5 = 233. 2484 is a case of its
  // own, 14. Neighbours just outside a band, such as 5169 and 7116, give 0, as do negative and
  // extreme values.
  const Case cases[] = {
      {2411, 0},  {2412, 1}, {2437, 6}, {2472, 13},  {2473, 0},  {2480, 0},
      {2484, 14}, {4920, 0}, {5169, 0}, {5170, 34},  {5180, 36}, {5825, 165},
      {5826, 0},  {5954, 0}, {5955, 1}, {7115, 233}, {7116, 0},  {0, 0},
      {-2412, 0}, {kMax, 0}, {kMin, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channelFromFrequency(c.mhz), c.want) << "frequency " << c.mhz;
  }
}

// ---- Parsers over real tool outputs ----------------------------------------

TEST(ParseIwLinkTest, RealOutputs) {
  struct Case {
    std::string fixture;
    std::string want;
  };
  const Case cases[] = {
      {"link_associated_5ghz.txt",
       R"({SSID="HomeNet 5G" BSSID="84:d8:1b:6e:2a:41" Channel=36 RSSI=-52 Noise=0 SNR=0 TxRate=866 RxRate=390})"},
      {"link_associated_2ghz.txt",
       R"({SSID="cafe-guest" BSSID="00:1A:2B:3C:4D:5E" Channel=6 RSSI=-67 Noise=0 SNR=0 TxRate=72 RxRate=0})"},
      {"link_not_connected.txt",
       R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})"},
      // Debian 12's iw on a 6.1 kernel (mac80211_hwsim, VHT80, WPA2): the
      // frequency has no fractional part, the SSID has spaces.
      {"vm_link_5ghz_vht80.txt",
       R"({SSID="Lab Net 5G" BSSID="02:00:00:00:01:00" Channel=36 RSSI=-27 Noise=0 SNR=0 TxRate=1560 RxRate=175})"},
      // Channel 149 at a legacy rate ("6.0 MBit/s" without MCS).
      {"vm_link_5ghz_ch149_legacy.txt",
       R"({SSID="Lab Net 5G" BSSID="02:00:00:00:02:00" Channel=149 RSSI=-20 Noise=0 SNR=0 TxRate=6 RxRate=6})"},
      {"vm_link_not_connected.txt",
       R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    // A new record for each fixture, so a zero or an empty name in the result means that the
    // parser found nothing to write.
    WiFiDetails d;
    parseIwLink(Fixture(c.fixture), d);
    EXPECT_EQ(Describe(d), c.want);
  }
}

TEST(ParseIwconfigTest, RealOutputs) {
  struct Case {
    std::string fixture;
    std::string want;
  };
  const Case cases[] = {
      {"iwconfig_2ghz.txt",
       R"({SSID="HomeNet" BSSID="84:D8:1B:6E:2A:41" Channel=6 RSSI=-52 Noise=0 SNR=0 TxRate=72 RxRate=72})"},
      {"iwconfig_5ghz.txt",
       R"({SSID="Office 5G" BSSID="3C:28:6D:11:22:33" Channel=36 RSSI=-61 Noise=-92 SNR=0 TxRate=150 RxRate=150})"},
      // "ESSID:off/any" and "Access Point: Not-Associated" match nothing.
      {"iwconfig_not_associated.txt",
       R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})"},
      // Debian 12's iwconfig on a 6.1 kernel: no noise level, and a rate of
      // 1560 Mbit/s printed as "Bit Rate:1.56 Gb/s", read in its unit.
      {"vm_iwconfig_5ghz.txt",
       R"({SSID="Lab Net 5G" BSSID="02:00:00:00:01:00" Channel=36 RSSI=-27 Noise=0 SNR=0 TxRate=1560 RxRate=1560})"},
      {"vm_iwconfig_5ghz_mbs.txt",
       R"({SSID="Lab Net 5G" BSSID="02:00:00:00:01:00" Channel=36 RSSI=-27 Noise=0 SNR=0 TxRate=117 RxRate=117})"},
      {"vm_iwconfig_not_associated.txt",
       R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})"},
      // A wext driver that gives its levels on a scale of 100, not in dBm:
      // neither level is measured.
      {"iwconfig_relative.txt",
       R"({SSID="Cafe Guest" BSSID="00:11:22:AA:BB:CC" Channel=6 RSSI=0 Noise=0 SNR=0 TxRate=72 RxRate=72})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    WiFiDetails d;
    parseIwconfig(Fixture(c.fixture), d);
    EXPECT_EQ(Describe(d), c.want);
  }
}

TEST(ParseIwStationTest, FirstStationWinsAndOnlyItsRowsAreWritten) {
  // The fields set here are ones a station dump has no say in. They must come through unchanged,
  // while the signal and the two rates are filled from the first of the two stations.
  WiFiDetails d;
  d.SSID = "kept";
  d.BSSID = "aa:bb";
  d.Channel = 36;
  d.Noise = -90;
  parseIwStation(Fixture("station_dump_two.txt"), d);
  EXPECT_EQ(
      Describe(d),
      R"({SSID="kept" BSSID="aa:bb" Channel=36 RSSI=-55 Noise=-90 SNR=0 TxRate=780 RxRate=650})");
}

// Debian 12's station dump: "signal:  \t-27 dBm" (two spaces and a tab),
// and "signal avg:" and "beacon signal avg:" after it.
TEST(ParseIwStationTest, RealStationDumpAfterRealLink) {
  WiFiDetails d;
  parseIwLink(Fixture("vm_link_5ghz_vht80.txt"), d);
  // The link output has already set the same three figures. Clearing them proves that the -27,
  // 1560 and 175 expected below come from the station dump and are not left over from the link.
  d.RSSI = d.TxRate = d.RxRate = 0;
  parseIwStation(Fixture("vm_station_dump_5ghz.txt"), d);
  EXPECT_EQ(
      Describe(d),
      R"({SSID="Lab Net 5G" BSSID="02:00:00:00:01:00" Channel=36 RSSI=-27 Noise=0 SNR=0 TxRate=1560 RxRate=175})");
}

TEST(ParseIwStationTest, ReplacesTheLinkValuesItHas) {
  WiFiDetails d;
  // The link leaves a signal of -67 and a transmit rate of 72. The station text must turn these
  // into -60 and 130, while the receive rate, which neither output has, stays 0.
  parseIwLink(Fixture("link_associated_2ghz.txt"), d);
  // A station line with a signal and a transmit rate but no receive rate.
  parseIwStation(
      "Station 00:1a:2b:3c:4d:5e (on wlan0)\n\tsignal:  \t-60 dBm\n"
      "\ttx bitrate:\t130.0 MBit/s\n",
      d);
  EXPECT_EQ(
      Describe(d),
      R"({SSID="cafe-guest" BSSID="00:1A:2B:3C:4D:5E" Channel=6 RSSI=-60 Noise=0 SNR=0 TxRate=130 RxRate=0})");
}

// Fields without a match keep what they had; every row of every table is
// exercised with inline outputs.
TEST(ParsersTest, FieldByField) {
  struct Case {
    std::string name;
    void (*parse)(std::string_view, WiFiDetails&);
    std::string output;
    std::string want;
  };
  const std::string kPrefilled =
      R"({SSID="old" BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})";
  const Case cases[] = {
      {"link: nothing matches", parseIwLink, "Not connected.\n", kPrefilled},
      {"link: tx bitrate '.' does not parse", parseIwLink,
       "\ttx bitrate: . MBit/s\n", kPrefilled},
      {"link: bitrate 1.2.3 does not parse", parseIwLink,
       "\trx bitrate: 1.2.3\n", kPrefilled},
      {"link: zero bitrates are written", parseIwLink,
       "\ttx bitrate: 0.0 MBit/s\n\trx bitrate: 0.9 MBit/s\n",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=0 RxRate=0})"},
      {"link: frequency outside the bands writes 0", parseIwLink,
       "\tfreq: 4920\n",
       R"({SSID="old" BSSID="old" Channel=0 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"link: frequency too large for a word keeps the channel", parseIwLink,
       "\tfreq: 99999999999999999999\n", kPrefilled},
      {"link: SSID trimmed, first SSID line wins", parseIwLink,
       "\tSSID:   two words  \r\n\tSSID: second\n",
       R"({SSID="two words" BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"link: BSSID line is not an SSID line", parseIwLink, "\tBSSID: x\n",
       kPrefilled},
      {"link: empty SSID does not take the next line", parseIwLink,
       "\tSSID: \n\tfreq: 2412\n",
       R"({SSID="" BSSID="old" Channel=1 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"link: leftmost signal wins", parseIwLink,
       "\tsignal avg: -40 dBm\n\tsignal: -70 dBm\n\tsignal: -30 dBm\n",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-70 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"link: signal beyond 2^31 saturates on 32 bits", parseIwLink,
       "signal: 3000000000 dBm",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=)" +
           std::to_string(kThreeBillion) +
           R"( Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"link: signal beyond int64 saturates", parseIwLink,
       "signal: -99999999999999999999 dBm",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=)" + std::to_string(kMin) +
           R"( Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"link: bitrate beyond the word saturates", parseIwLink,
       "tx bitrate: 99999999999999999999999.5 MBit/s",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=)" +
           std::to_string(kMax) + R"( RxRate=12})"},
      {"iwconfig: nothing matches", parseIwconfig,
       "lo        no wireless extensions.\n", kPrefilled},
      {"iwconfig: ESSID kept as captured, inner spaces included", parseIwconfig,
       "ESSID:\" padded \"",
       R"({SSID=" padded " BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: empty ESSID does not match", parseIwconfig, "ESSID:\"\"",
       kPrefilled},
      {"iwconfig: Frequency=2.484 GHz", parseIwconfig, "Frequency=2.484 GHz",
       R"({SSID="old" BSSID="old" Channel=14 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: Frequency:5.955GHz", parseIwconfig, "Frequency:5.955GHz",
       R"({SSID="old" BSSID="old" Channel=1 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: Frequency:7.115 GHz", parseIwconfig, "Frequency:7.115 GHz",
       R"({SSID="old" BSSID="old" Channel=233 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: Frequency:2.48 GHz lies between the bands", parseIwconfig,
       "Frequency:2.48 GHz",
       R"({SSID="old" BSSID="old" Channel=0 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: a huge frequency writes 0", parseIwconfig,
       "Frequency:99999999999999999999 GHz",
       R"({SSID="old" BSSID="old" Channel=0 RSSI=-1 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: frequency in MHz does not match", parseIwconfig,
       "Frequency:2437 MHz", kPrefilled},
      {"iwconfig: Bit Rate:54 Mb/s", parseIwconfig, "Bit Rate:54 Mb/s",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=54 RxRate=54})"},
      {"iwconfig: Bit Rate=1.2 Gb/s is 1200 Mbit/s", parseIwconfig,
       "Bit Rate=1.2 Gb/s",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=1200 RxRate=1200})"},
      {"iwconfig: Bit Rate:2 Gb/s without a fraction", parseIwconfig,
       "Bit Rate:2 Gb/s",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-1 Noise=-2 SNR=0 TxRate=2000 RxRate=2000})"},
      {"iwconfig: levels beyond the word saturate", parseIwconfig,
       "Signal level=-99999999999999999999 dBm  Noise level=3000000000 dBm",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=)" + std::to_string(kMin) +
           " Noise=" + std::to_string(kThreeBillion) +
           R"( SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: levels with a colon do not match", parseIwconfig,
       "Signal level:-60 dBm  Noise level:-90 dBm", kPrefilled},
      {"iwconfig: levels as ratios are not measured", parseIwconfig,
       "Link Quality=58/100  Signal level=39/100  Noise level=0/100",
       kPrefilled},
      {"iwconfig: a ratio noise beside a dBm signal", parseIwconfig,
       "Signal level=-61 dBm  Noise level=0/100",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-61 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
      {"iwconfig: the leftmost level decides, a ratio too", parseIwconfig,
       "Signal level=39/100\nSignal level=-61 dBm", kPrefilled},
      {"iwconfig: a slash after a space is no ratio", parseIwconfig,
       "Signal level=-61 /dBm",
       R"({SSID="old" BSSID="old" Channel=99 RSSI=-61 Noise=-2 SNR=0 TxRate=11 RxRate=12})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WiFiDetails d{"old", "old", 99, -1, -2, 0, 11, 12};
    c.parse(c.output, d);
    EXPECT_EQ(Describe(d), c.want);
  }
}

// Tool output is untrusted: garbage, bytes that are not UTF-8 and very large
// outputs all give a defined result.
TEST(ParsersTest, BadOutputs) {
  // Every byte value, several times over, from a fixed generator.
  std::string garbage;
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. The type is
  // unsigned because the multiplication is meant to wrap around, which would be undefined for a
  // signed type.
  unsigned x = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the lowest bits of such a generator repeat after very few steps;
    // the lowest one merely alternates.
    garbage.push_back(static_cast<char>(x >> 16));
  }
  // Adds each byte value once, so that full coverage does not depend on the generator. The counter
  // is an int because a char-sized one could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) garbage.push_back(static_cast<char>(b));

  {
    SCOPED_TRACE("binary garbage");
    // One record per parser, so that a false match is pinned to the parser that made it.
    WiFiDetails link, iwconfig, station;
    parseIwLink(garbage, link);
    parseIwconfig(garbage, iwconfig);
    parseIwStation(garbage, station);
    const std::string zero =
        R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})";
    EXPECT_EQ(Describe(link), zero);
    EXPECT_EQ(Describe(iwconfig), zero);
    EXPECT_EQ(Describe(station), zero);
  }
  {
    SCOPED_TRACE("names that are not UTF-8 are captured whole");
    WiFiDetails d;
    parseIwLink(
        "\tSSID: caf\xe9 \xff\xfe"
        " net\n",
        d);
    EXPECT_EQ(d.SSID,
              "caf\xe9 \xff\xfe"
              " net");
    // The literal is split after \x80 because a hex escape takes in all hex digits that follow,
    // and "bad" consists of nothing else. The same record is reused, so this name has to replace
    // the one from the link output.
    parseIwconfig(
        "ESSID:\"\xc3\x28\x80"
        "bad\"  Mode:Managed",
        d);
    EXPECT_EQ(d.SSID,
              "\xc3\x28\x80"
              "bad");
  }
  {
    SCOPED_TRACE("a NUL byte inside the output");
    WiFiDetails d;
    // The length is given because a string built from the bare literal would end at the NUL: 11
    // bytes for the first line and 17 for the second make 28. It must be recounted when the text
    // changes.
    parseIwLink(std::string("\tSSID: a\0b\n\tsignal: -40 dBm\n", 28), d);
    EXPECT_EQ(d.SSID, std::string("a\0b", 3));
    EXPECT_EQ(d.RSSI, -40);
  }
  {
    SCOPED_TRACE("huge output, real lines at its end");
    // One block of garbage is 65536 + 256 = 65792 bytes, so the loop below stops after 64 copies,
    // just above 4 MiB.
    std::string huge;
    while (huge.size() < 4 * 1024 * 1024) huge += garbage;
    // The leading line feed ends the last garbage line, so that the SSID line starts a line of its
    // own. The first match wins, so these results also show that nothing in the garbage matched
    // earlier.
    huge +=
        "\n\tSSID: far away\n\tfreq: 2412\n\tsignal: -80 dBm\n\ttx bitrate: "
        "1.0 MBit/s\n";
    WiFiDetails d;
    parseIwLink(huge, d);
    EXPECT_EQ(d.SSID, "far away");
    EXPECT_EQ(d.Channel, 1);
    EXPECT_EQ(d.RSSI, -80);
    EXPECT_EQ(d.TxRate, 1);
  }
  {
    SCOPED_TRACE("one huge line without a line feed");
    WiFiDetails d;
    parseIwLink("\tSSID: " + std::string(4 * 1024 * 1024, 'x'), d);
    // The name must come back at its full length of 4194304 bytes, neither cut short nor dropped
    // for want of a line end.
    EXPECT_EQ(d.SSID.size(), 4u * 1024 * 1024);
  }
}

// ---- The collector over a fixture tree and a fake runner -------------------

utils::Interface Iface(int index, int mtu, std::string name) {
  utils::Interface i;
  i.index = index;
  i.mtu = mtu;
  i.name = std::move(name);
  return i;
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionDeps MakeDeps(const std::string& root = std::string(TESTDATA_DIR) +
                                                    "/connection") {
    ConnectionDeps o;
    o.root = base::Root(root);
    o.run = honour_context ? runner.RunnerHonouringContext() : runner.Runner();
    o.logger = slog::Logger(recorder);
    o.interface_by_name = [](std::string_view name) {
      std::optional<utils::Interface> found;
      for (utils::Interface i :
           {Iface(2, 1500, "eth0"), Iface(3, 9000, "enp3s0"),
            Iface(4, 1500, "wlan0")}) {
        if (i.name == name) found = i;
      }
      return base::Result<std::optional<utils::Interface>>(found);
    };
    return o;
  }
  ConnectionCollector MakeCollector(
      const std::string& root = std::string(TESTDATA_DIR) + "/connection") {
    return ConnectionCollector(MakeDeps(root));
  }

  FakeRunner runner;
  // Whether the runner fails at once on an ended context, as the real one.
  bool honour_context = false;
  // The package's logger writes to this handler, and the tests read the records back from it to
  // check which warnings were given.
  std::shared_ptr<slog::RecordingHandler> recorder =
      std::make_shared<slog::RecordingHandler>();
};

TEST_F(ConnectionTest, IsWiFiInterface) {
  struct Case {
    std::string root;
    std::string iface;
    bool want;
  };
  const std::string fixture = std::string(TESTDATA_DIR) + "/connection";
  const std::string bare = std::string(TESTDATA_DIR) + "/connection_bare";
  const Case cases[] = {
      {fixture, "wlan0", true},   // "wireless" is a directory
      {fixture, "wlan1", true},   // "wireless" is a file
      {fixture, "wlan0/", true},  // cleaned
      {fixture, "eth0", false},
      {fixture, "wlan9", false},
      // Debian 12's kernel (mac80211_hwsim station): the "wireless"
      // directory is there while associated and stays after a disconnect,
      // so the interface is still WiFi in the snapshot that sees the drop.
      {kVmAssociated, "wlan0", true},
      {kVmDisconnected, "wlan0", true},
      // An empty name is no interface: "/sys/class/net/wireless" is not
      // looked at, even where it exists.
      {fixture, "", false},
      {bare, "", false},
      {bare, ".", true},
      {bare, "eth0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " iface \"" + c.iface + "\"");
    ConnectionCollector p = MakeCollector(c.root);
    EXPECT_EQ(p.isWiFiInterface(c.iface), c.want);
  }
}

// A name made of ".." cannot reach a "wireless" entry outside the root.
TEST_F(ConnectionTest, IsWiFiInterfaceStaysInsideTheRoot) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) /
                 ("conn_root_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root/sys/class/net");
  std::ofstream(dir / "wireless").put('\n');
  ConnectionCollector p = MakeCollector((dir / "root").string());
  bool wifi = p.isWiFiInterface("../../../..");
  fs::remove_all(dir);
  EXPECT_FALSE(wifi);
}

TEST_F(ConnectionTest, GetWiredInfo) {
  struct Case {
    std::string iface;
    Word speed;
    std::string duplex;
    Word mtu;
    std::string root = std::string(TESTDATA_DIR) + "/connection";
  };
  const Case cases[] = {
      {"eth0", 1000, "full", 1500},
      {"enp3s0", -1, "half", 9000},  // the driver does not know the speed
      {"eth1", 0, "unknown", 0},     // speed unreadable, duplex empty
      {"eth2", 0, "full", 0},        // speed not a number, duplex padded
      {"eth7", 0, "unknown", 0},     // no such interface
      {"", 0, "unknown", 0},
      // A WiFi interface's files on Debian 12's kernel: "speed" and "duplex"
      // exist, but reading them fails with EINVAL (see the next test).
      {"wlan0", 0, "unknown", 1500, kVmAssociated},
      {"wlan0", 0, "unknown", 1500, kVmDisconnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("root " + c.root + " iface \"" + c.iface + "\"");
    ConnectionCollector p = MakeCollector(c.root);
    ConnectionInfo info = p.getWiredInfo(c.iface);
    EXPECT_EQ(info.Type, "wired");
    EXPECT_EQ(info.Interface, c.iface);
    EXPECT_FALSE(info.WiFi.has_value());
    ASSERT_TRUE(info.Wired.has_value());
    EXPECT_EQ(info.Wired->LinkSpeedMbps, c.speed);
    EXPECT_EQ(info.Wired->Duplex, c.duplex);
    EXPECT_EQ(info.Wired->MTU, c.mtu);
  }
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(recorder->records().empty());
}

// The VM fixtures keep the kernel's answer for "speed" and "duplex" of the
// WiFi interface: each is a link to the same file of the loopback interface,
// which every kernel has and which fails to read with EINVAL too (a regular
// file whose read fails, not a missing one). Where no /sys is mounted the
// links dangle and the reads fail with ENOENT instead.
TEST(VmSysfsFixtureTest, SpeedAndDuplexFailToReadWithEinval) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Decides which error the links must give on this machine. The overload with an error code is
  // used so that an inaccessible path counts as absent instead of throwing.
  const bool have_sys = fs::exists("/sys/class/net/lo/speed", ec);
  for (const std::string& root : {kVmAssociated, kVmDisconnected}) {
    for (const char* file : {"speed", "duplex"}) {
      const fs::path path = fs::path(root) / "sys/class/net/wlan0" / file;
      SCOPED_TRACE(path.string());
      // Looks at the link itself and not at its target, so it holds even where the target does not
      // exist. It fails if a checkout or copy has replaced the link with a regular file.
      EXPECT_TRUE(fs::is_symlink(path, ec));
      auto text = base::ReadFile(path);
      ASSERT_FALSE(text.has_value()) << *text;
      EXPECT_TRUE(text.error().IsErrno(have_sys ? EINVAL : ENOENT))
          << text.error().message();
    }
  }
}

// Without a default interface nothing is looked up: no path such as
// "/sys/class/net//speed", no interface-table query, no tool.
TEST_F(ConnectionTest, EmptyNameLooksNothingUp) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) /
                 ("conn_empty_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sys/class/net/wireless");
  std::ofstream(dir / "sys/class/net/speed") << "100\n";
  std::ofstream(dir / "sys/class/net/duplex") << "full\n";
  ConnectionDeps o;
  o.root = base::Root(dir);
  o.run = runner.Runner();
  o.logger = slog::Logger(recorder);
  int lookups = 0;
  o.interface_by_name =
      [&lookups](
          std::string_view) -> base::Result<std::optional<utils::Interface>> {
    ++lookups;
    return std::optional<utils::Interface>(Iface(1, 1500, "lo"));
  };
  ConnectionCollector p(o);
  ConnectionInfo info = p.getConnectionInfo(base::Context::Background(), "");
  fs::remove_all(dir);
  EXPECT_EQ(info.Type, "wired");
  ASSERT_TRUE(info.Wired.has_value());
  EXPECT_EQ(info.Wired->LinkSpeedMbps, 0);
  EXPECT_EQ(info.Wired->Duplex, "unknown");
  EXPECT_EQ(info.Wired->MTU, 0);
  EXPECT_EQ(lookups, 0);
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(ConnectionTest, GetConnectionInfoChoosesByWirelessEntry) {
  runner.Set("iw dev wlan0 link", Ok(Fixture("link_associated_5ghz.txt")));
  ConnectionCollector p = MakeCollector();

  ConnectionInfo wifi =
      p.getConnectionInfo(base::Context::Background(), "wlan0");
  EXPECT_EQ(wifi.Type, "wifi");
  EXPECT_EQ(wifi.Interface, "wlan0");
  EXPECT_FALSE(wifi.Wired.has_value());
  ASSERT_TRUE(wifi.WiFi.has_value());
  EXPECT_EQ(wifi.WiFi->Channel, 36);

  ConnectionInfo wired =
      p.getConnectionInfo(base::Context::Background(), "eth0");
  EXPECT_EQ(wired.Type, "wired");
  EXPECT_FALSE(wired.WiFi.has_value());
  ASSERT_TRUE(wired.Wired.has_value());
  EXPECT_EQ(wired.Wired->LinkSpeedMbps, 1000);

  // An empty name is wired, even where "wireless" sits directly in the
  // class directory.
  EXPECT_EQ(p.getConnectionInfo(base::Context::Background(), "").Type, "wired");
  ConnectionCollector bare =
      MakeCollector(std::string(TESTDATA_DIR) + "/connection_bare");
  EXPECT_EQ(bare.getConnectionInfo(base::Context::Background(), "").Type,
            "wired");
}

// iw prints the access point in lower case, iwconfig in upper case. When iw
// fails in one snapshot and iwconfig answers, neither that snapshot nor the
// next, in which iw answers again, is a roam; the BSSID stays as each tool
// printed it. Another access point still counts.
TEST_F(ConnectionTest, AnAccessPointInAnotherLetterCaseIsNoRoam) {
  struct Snapshot {
    std::string name;
    bool iw_fails;
    std::string iwconfig;  // the fixture iwconfig prints
    std::string bssid;
    Word roaming;
  } snapshots[] = {
      {"iw", false, "iwconfig_2ghz.txt", "84:d8:1b:6e:2a:41", 0},
      {"iw fails, iwconfig in upper case", true, "iwconfig_2ghz.txt",
       "84:D8:1B:6E:2A:41", 0},
      {"iw again", false, "iwconfig_2ghz.txt", "84:d8:1b:6e:2a:41", 0},
      {"another access point", true, "iwconfig_5ghz.txt", "3C:28:6D:11:22:33",
       1},
  };
  ConnectionCollector connection(MakeDeps());
  // No route table: only the roaming count is looked at.
  LANCollector lan_collector(LANDeps{});
  for (const auto& s : snapshots) {
    SCOPED_TRACE(s.name);
    runner.Set("iw dev wlan0 link",
               s.iw_fails ? Fails("", "signal: killed")
                          : Ok(Fixture("link_associated_5ghz.txt")));
    runner.Set("iwconfig wlan0", Ok(Fixture(s.iwconfig)));
    ConnectionInfo conn =
        connection.getConnectionInfo(base::Context::Background(), "wlan0");
    ASSERT_TRUE(conn.WiFi.has_value());
    EXPECT_EQ(conn.WiFi->BSSID, s.bssid);
    LANDiagnostics lan = lan_collector.collectLANDiagnostics(
        base::Context::Background(), "wlan0", &conn);
    ASSERT_TRUE(lan.WiFi.has_value());
    EXPECT_EQ(lan.WiFi->RoamingEvents, s.roaming);
    EXPECT_EQ(lan.WiFi->DisconnectEvents, 0);
  }
}

TEST_F(ConnectionTest, GetWiFiInfoToolChain) {
  struct Case {
    std::string name;
    std::optional<utils::CmdResult> link, iwconfig, station;
    std::vector<std::string> commands;
    std::string want;
    bool warn;
  };
  const std::vector<std::string> kLinkThenStation = {
      "iw dev wlan0 link", "iw dev wlan0 station dump"};
  const std::vector<std::string> kAllThree = {
      "iw dev wlan0 link", "iwconfig wlan0", "iw dev wlan0 station dump"};
  const Case cases[] = {
      {"link and station: the station's figures replace the link's",
       Ok(Fixture("link_associated_5ghz.txt")), std::nullopt,
       Ok(Fixture("station_dump_two.txt")), kLinkThenStation,
       R"({SSID="HomeNet 5G" BSSID="84:d8:1b:6e:2a:41" Channel=36 RSSI=-55 Noise=0 SNR=0 TxRate=780 RxRate=650})",
       false},
      {"link only, not associated", Ok(Fixture("link_not_connected.txt")),
       std::nullopt, Fails(), kLinkThenStation,
       R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})",
       false},
      {"link fails: iwconfig with noise gives the SNR",
       Fails("command failed: -95"), Ok(Fixture("iwconfig_5ghz.txt")), Fails(),
       kAllThree,
       R"({SSID="Office 5G" BSSID="3C:28:6D:11:22:33" Channel=36 RSSI=-61 Noise=-92 SNR=31 TxRate=150 RxRate=150})",
       false},
      {"iwconfig noise with the station's signal", Fails(),
       Ok(Fixture("iwconfig_5ghz.txt")), Ok(Fixture("station_dump_two.txt")),
       kAllThree,
       R"({SSID="Office 5G" BSSID="3C:28:6D:11:22:33" Channel=36 RSSI=-55 Noise=-92 SNR=37 TxRate=780 RxRate=650})",
       false},
      {"levels as ratios: no RSSI, no SNR", Fails(),
       Ok(Fixture("iwconfig_relative.txt")), Fails(), kAllThree,
       R"({SSID="Cafe Guest" BSSID="00:11:22:AA:BB:CC" Channel=6 RSSI=0 Noise=0 SNR=0 TxRate=72 RxRate=72})",
       false},
      {"no noise, no SNR", Fails(), Ok(Fixture("iwconfig_2ghz.txt")),
       std::nullopt, kAllThree,
       R"({SSID="HomeNet" BSSID="84:D8:1B:6E:2A:41" Channel=6 RSSI=-52 Noise=0 SNR=0 TxRate=72 RxRate=72})",
       false},
      {"a saturated signal does not overflow the SNR", Fails(),
       Ok("Signal level=99999999999999999999 dBm  Noise level=-95 dBm"),
       std::nullopt, kAllThree,
       R"({SSID="" BSSID="" Channel=0 RSSI=)" + std::to_string(kMax) +
           " Noise=-95 SNR=" + std::to_string(kMax) + R"( TxRate=0 RxRate=0})",
       false},
      {"both link tools fail: Warn, the station dump still counts", Fails(),
       Fails(), Ok(Fixture("station_dump_two.txt")), kAllThree,
       R"({SSID="" BSSID="" Channel=0 RSSI=-55 Noise=0 SNR=0 TxRate=780 RxRate=650})",
       true},
      {"everything fails", std::nullopt, std::nullopt, std::nullopt, kAllThree,
       R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})",
       true},
      {"a failed run's output is ignored",
       Fails(Fixture("link_associated_5ghz.txt")),
       Fails(Fixture("iwconfig_5ghz.txt")),
       Fails(Fixture("station_dump_two.txt")), kAllThree,
       R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner = FakeRunner();
    recorder->Clear();
    if (c.link) runner.Set("iw dev wlan0 link", *c.link);
    if (c.iwconfig) runner.Set("iwconfig wlan0", *c.iwconfig);
    if (c.station) runner.Set("iw dev wlan0 station dump", *c.station);
    ConnectionCollector p = MakeCollector();

    ConnectionInfo info = p.getWiFiInfo(base::Context::Background(), "wlan0");

    EXPECT_EQ(info.Type, "wifi");
    EXPECT_EQ(info.Interface, "wlan0");
    EXPECT_FALSE(info.Wired.has_value());
    ASSERT_TRUE(info.WiFi.has_value());
    EXPECT_EQ(Describe(*info.WiFi), c.want);
    EXPECT_EQ(runner.commands(), c.commands);
    for (const auto& call : runner.calls())
      EXPECT_TRUE(call.env.empty()) << call.command;

    auto records = recorder->records();
    ASSERT_EQ(records.size(), c.warn ? 1u : 0u);
    if (c.warn) {
      EXPECT_EQ(records[0].level, slog::Level::kWarn);
      EXPECT_EQ(records[0].message, "Unable to get WiFi info");
      auto iface = slog::RecordingHandler::Find(records[0], "iface");
      ASSERT_TRUE(iface.has_value());
      EXPECT_EQ(iface->string(), "wlan0");
      auto error = slog::RecordingHandler::Find(records[0], "error");
      ASSERT_TRUE(error.has_value());
      // The error of the iwconfig run.
      EXPECT_EQ(error->string(),
                c.iwconfig ? c.iwconfig->error->message()
                           : "exec: \"iwconfig\": executable file not found");
    }
  }
}

// The caller's context reaches every command: once it has ended, every
// command fails, the Warn record is written and the figures stay zero.
TEST_F(ConnectionTest, GetWiFiInfoUsesTheCallersContext) {
  // A runner that, like the real one, fails at once on an ended context.
  honour_context = true;
  ConnectionCollector p = MakeCollector();
  base::ScopedContext ctx(base::Context::Background());
  ctx.Cancel();
  runner.Set("iw dev wlan0 link", Ok(Fixture("link_associated_5ghz.txt")));

  ConnectionInfo info = p.getConnectionInfo(ctx, "wlan0");

  ASSERT_TRUE(info.WiFi.has_value());
  EXPECT_EQ(
      Describe(*info.WiFi),
      R"({SSID="" BSSID="" Channel=0 RSSI=0 Noise=0 SNR=0 TxRate=0 RxRate=0})");
  ASSERT_EQ(runner.calls().size(), 3u);
  for (const auto& call : runner.calls())
    EXPECT_TRUE(call.ctx_done) << call.command;
  auto records = recorder->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(slog::RecordingHandler::Find(records[0], "error")->string(),
            "context canceled");
}

}  // namespace
}  // namespace lumor::stats
