/*
 * Builds stats records by hand, runs the exporters over them and compares the resulting
 * key-to-value maps with expected ones. The tests go from the whole record, through its connection
 * and LAN parts on their own, to the descriptive keys added afterwards and the two map helpers
 * underneath. Figures that were not measured must leave their key out, while a measured zero must
 * keep it, so many cases sit on that border. Expected keys are written as literal strings, so a
 * renamed key constant fails here. Where whole maps are compared, an unexpected extra key fails as
 * well as a missing one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stats/artifact_keys.h"
#include "internal/stats/stats.h"
#include "pkg/base/format.h"

namespace lumor::stats {
namespace {

using base::ArtifactMap;
using base::Value;

constexpr std::uint64_t kMiB = 1 << 20;
// The shift is done in int and widened afterwards; 30 is the highest bit a 32-bit int can take
// without touching the sign. A larger constant would need a 64-bit left operand.
constexpr std::uint64_t kGiB = 1 << 30;

// The seven keys ExportArtifacts writes without any condition. The list's size also serves as the
// expected size of a bare record's map, so a new unconditional key in the exporter has to be added
// here too.
const std::vector<std::string> kAlwaysKeys = {
    "process_cpu_busy", "process_mem_rss",   "system_cpu_busy",
    "system_disk_read", "system_disk_write", "system_net_recv",
    "system_net_sent",
};

// The connection, LAN and power parts stay unset, so the map must hold the seven unconditional
// keys and the two percentages and nothing else. The largest 64-bit count shows that byte figures
// do not pass through a double, which could not hold it exactly.
TEST(ExportArtifactsTest, BaseKeysTakeTheRecordsFigures) {
  Stats s;
  s.ProcCPU = 12.34;
  s.SysCPU = 99.96;
  s.ProcMemUsed = kMiB;
  s.SysDiskRead = 1;
  s.SysDiskWrite = 2;
  s.SysNetRecv = 3;
  s.SysNetSent = std::numeric_limits<std::uint64_t>::max();
  s.SysMemTotal = kGiB;
  s.SysMemUsed = kGiB / 3;

  // 1 MiB of 1 GiB is 0.0977 percent, which rounds to 0.1 at two decimals, and a third of 1 GiB
  // gives 33.33. The CPU figure 99.96 rounds up to 100.0.
  ArtifactMap want = {
      {"process_cpu_busy", Value(12.3)},
      {"process_mem_rss", Value(kMiB)},
      {"system_cpu_busy", Value(100.0)},
      {"system_disk_read", Value(std::uint64_t{1})},
      {"system_disk_write", Value(std::uint64_t{2})},
      {"system_net_recv", Value(std::uint64_t{3})},
      {"system_net_sent", Value(std::numeric_limits<std::uint64_t>::max())},
      {"process_mem_percent", Value(0.1)},
      {"system_mem_used", Value(33.33)},
  };
  EXPECT_EQ(ExportArtifacts(s), want);
}

TEST(ExportArtifactsTest, CpuRoundsToOneDecimalHalfAwayFromZero) {
  struct Case {
    double in, want;
  };
  // 12.25 has an exact binary form and is a true tie: rounding half to even would give 12.2
  // instead of 12.3. 12.35 and 400.05 have no exact form, yet must round as their decimal text
  // suggests. The -1 must come through as it is.
  const Case cases[] = {
      {12.34, 12.3}, {12.25, 12.3}, {12.35, 12.4},   {-1, -1},
      {0, 0},        {0.04, 0},     {400.05, 400.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Stats s;
    s.ProcCPU = c.in;
    s.SysCPU = c.in;
    ArtifactMap m = ExportArtifacts(s);
    EXPECT_EQ(m.at("process_cpu_busy"), Value(c.want));
    EXPECT_EQ(m.at("system_cpu_busy"), Value(c.want));
  }
}

TEST(ExportArtifactsTest, MemoryPercentages) {
  struct Case {
    std::uint64_t proc, used, total;
    double want_proc, want_used;
  };
  // Rounding goes both ways: a third ends in 33.33 and two thirds in 66.67. With 3 bytes used of a
  // total of 2, the process share comes out as 150.
  const Case cases[] = {
      {kMiB, kGiB / 3, kGiB, 0.1, 33.33},
      {0, 2 * (kGiB / 3), kGiB, 0, 66.67},
      {kGiB, kGiB, kGiB, 100, 100},
      {3, 1, 2, 150, 50},  // run-time memory above the total is not capped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.proc) + " " + std::to_string(c.used));
    Stats s;
    s.ProcMemUsed = c.proc;
    s.SysMemUsed = c.used;
    s.SysMemTotal = c.total;
    ArtifactMap m = ExportArtifacts(s);
    EXPECT_EQ(m.at("process_mem_percent"), Value(c.want_proc));
    EXPECT_EQ(m.at("system_mem_used"), Value(c.want_used));
  }
}

// Both percentages hang on the total alone, so a process figure of 1 MiB does not bring its
// percentage back. The size check at the end rules out any key beyond the unconditional ones.
TEST(ExportArtifactsTest, NoTotalNoPercentages) {
  Stats s;  // a failed memory reading leaves total and used at 0
  s.ProcMemUsed = kMiB;
  ArtifactMap m = ExportArtifacts(s);
  EXPECT_FALSE(m.contains("process_mem_percent"));
  EXPECT_FALSE(m.contains("system_mem_used"));
  for (const auto& key : kAlwaysKeys) EXPECT_TRUE(m.contains(key)) << key;
  EXPECT_EQ(m.size(), kAlwaysKeys.size());
}

TEST(ExportArtifactsTest, BatteryEntry) {
  struct Case {
    const char* name;
    std::optional<PowerInfo> power;
    // Empty means the key must be absent, which is a different result from a battery at 0.0.
    std::optional<double> want;
  };
  // The other power fields are filled in as well, so the check further down that their keys are
  // missing has something to catch.
  auto power = [](double pct) {
    PowerInfo p;
    p.Source = "battery";
    p.BatteryPct = pct;
    p.PowerProfile = "balanced";
    return p;
  };
  // NaN compares false with everything, so the exporter's test for a level of at least 0 drops it
  // together with -1. The same test turned round, skipping levels below 0, would let NaN through.
  const Case cases[] = {
      {"no power record", std::nullopt, std::nullopt},
      {"no battery read", power(-1), std::nullopt},
      {"not a number", power(std::numeric_limits<double>::quiet_NaN()),
       std::nullopt},
      {"empty battery", power(0), 0.0},
      {"charged", power(87), 87.0},
      {"fraction kept", power(42.5), 42.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s;
    s.Power = c.power;
    ArtifactMap m = ExportArtifacts(s);
    if (!c.want) {
      EXPECT_FALSE(m.contains("power_battery_pct"));
    } else {
      ASSERT_TRUE(m.contains("power_battery_pct"));
      EXPECT_EQ(m.at("power_battery_pct"), Value(*c.want));
    }
    // Source, profile and charging state are added by the command, not here.
    for (const char* key :
         {"power_source", "power_profile", "power_is_charging"}) {
      EXPECT_FALSE(m.contains(key)) << key;
    }
  }
}

// A record with its connection, LAN and power parts all present. Tests that need less take parts
// away from it.
Stats WiFiRecord() {
  Stats s;
  // With a total set, the percentages are exported even though both used figures are still 0.
  s.SysMemTotal = kGiB;
  ConnectionInfo c;
  c.Type = kConnectionWiFi;
  c.Interface = "wlan0";
  // The initialiser goes by position: after channel 36 come the signal -58, the noise -92, their
  // difference 34, and the transmit and receive rates 433 and 390.
  c.WiFi =
      WiFiDetails{"HomeNet", "aa:BB:cc:00:11:22", 36, -58, -92, 34, 433, 390};
  s.Connection = c;
  LANDiagnostics lan;
  lan.WiFi = WiFiStability{1, 2};
  lan.Gateway = GatewayInfo{"192.168.1.1", "aa:bb:cc:dd:ee:ff", 1.25, 0, 3};
  lan.Local = LocalConditions{"192.168.1.1", 12.5, true, 1};
  s.LAN = lan;
  PowerInfo p;
  p.Source = "ac";
  p.BatteryPct = 55;
  s.Power = p;
  return s;
}

// Every key the connection and LAN exports give ends up in the record's map:
// connection integers as signed words, LAN values unchanged.
TEST(ExportArtifactsTest, MergesConnectionAndLANExports) {
  Stats s = WiFiRecord();
  ArtifactMap m = ExportArtifacts(s);
  // The expected values come from the partial exporters themselves, so this checks the merge and
  // not the figures. A key overwritten during the merge would show up as a wrong value.
  for (const auto& [key, value] : ExportArtifacts(&*s.Connection)) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.contains(key));
    EXPECT_EQ(m.at(key), Value(base::Word{value}));
  }
  for (const auto& [key, value] : ExportArtifacts(&*s.LAN)) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.contains(key));
    EXPECT_EQ(m.at(key), value);
  }
  EXPECT_EQ(m.at("power_battery_pct"), Value(55.0));
  for (const auto& key : kAlwaysKeys) EXPECT_TRUE(m.contains(key)) << key;
  EXPECT_TRUE(m.contains("process_mem_percent"));
}

TEST(ExportArtifactsTest, AbsentSubRecordsExportNothing) {
  // A bare nullptr would fit both pointer overloads and not compile; the cast picks one.
  EXPECT_TRUE(
      ExportArtifacts(static_cast<const ConnectionInfo*>(nullptr)).empty());
  EXPECT_TRUE(
      ExportArtifacts(static_cast<const LANDiagnostics*>(nullptr)).empty());
  Stats s;
  EXPECT_EQ(ExportArtifacts(s).size(), kAlwaysKeys.size());
}

TEST(ExportArtifactsTest, WiredRecordHasNoWiFiKeys) {
  Stats s = WiFiRecord();
  s.Connection->Type = kConnectionWired;
  s.Connection->Interface = "eth0";
  s.Connection->WiFi.reset();
  s.Connection->Wired = WiredDetails{1000, "full", 1500};
  // The LAN part's roaming and disconnect counters also carry the wifi_ prefix and are exported
  // whatever the connection type, so clearing the connection's details is not enough.
  s.LAN->WiFi.reset();
  for (const auto& [key, value] : ExportArtifacts(s)) {
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test.
    EXPECT_NE(key.rfind("wifi_", 0), 0u) << key;
  }
}

TEST(ConnectionExportTest, SignalAndRateKeys) {
  auto wifi = [](Word rssi, Word noise, Word snr, Word tx, Word rx) {
    ConnectionInfo c;
    c.Type = kConnectionWiFi;
    c.Interface = "wlan0";
    c.WiFi = WiFiDetails{"net", "aa:bb", 36, rssi, noise, snr, tx, rx};
    return c;
  };
  ConnectionInfo wired;
  wired.Type = kConnectionWired;
  wired.Wired = WiredDetails{1000, "full", 1500};
  ConnectionInfo wifiWithoutDetails;
  wifiWithoutDetails.Type = kConnectionWiFi;
  // Everything in the details would be exported if the type were WiFi, so an empty result can come
  // from the type check alone.
  ConnectionInfo wiredWithWiFi = wifi(-50, -90, 40, 100, 100);
  wiredWithWiFi.Type = kConnectionWired;

  struct Case {
    std::string name;
    std::optional<ConnectionInfo> info;
    std::map<std::string, Word> want;
  };
  // Whether the SNR appears depends on signal and noise both being non-zero, not on the SNR
  // itself: -90 against -90 gives a real 0 and is kept. Rates must be above 0, so -1 is left out
  // like 0.
  const Case cases[] = {
      {"no record", std::nullopt, {}},
      {"wired", wired, {}},
      {"wired type wins over WiFi details", wiredWithWiFi, {}},
      {"wifi without details", wifiWithoutDetails, {}},
      {"nothing measured", wifi(0, 0, 0, 0, 0), {}},
      {"signal only", wifi(-52, 0, 0, 0, 0), {{"wifi_rssi", -52}}},
      {"signal and noise",
       wifi(-61, -92, 31, 150, 72),
       {{"wifi_rssi", -61},
        {"wifi_snr", 31},
        {"wifi_tx_rate", 150},
        {"wifi_rx_rate", 72}}},
      {"noise without signal: no SNR",
       wifi(0, -92, 0, 54, 0),
       {{"wifi_tx_rate", 54}}},
      {"zero SNR is still exported",
       wifi(-90, -90, 0, 0, 0),
       {{"wifi_rssi", -90}, {"wifi_snr", 0}}},
      {"rates that are not positive",
       wifi(-40, 0, 0, -1, 0),
       {{"wifi_rssi", -40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExportArtifacts(c.info ? &*c.info : nullptr), c.want);
  }
}

TEST(ExportLANTest, KeysOfPresentParts) {
  LANDiagnostics full;
  full.WiFi = WiFiStability{.RoamingEvents = 2, .DisconnectEvents = 1};
  full.Gateway = GatewayInfo{.Address = "192.168.1.1",
                             .MAC = "aa:bb:cc:dd:ee:ff",
                             .LatencyMs = 0.412,
                             .PacketLossPct = 0,
                             .ARPChanges = 3};
  full.Local = LocalConditions{.DNSResolver = "10.0.0.1",
                               .DNSResolutionMs = 12.345,
                               .InterfaceUp = true,
                               .InterfaceFlaps = 4};

  // Default parts hold negative latency, loss and resolution times, so these vanish from the
  // result, while the counters appear as 0.
  LANDiagnostics unmeasured;
  unmeasured.Gateway = GatewayInfo{};
  unmeasured.Local = LocalConditions{};

  LANDiagnostics gateway_only;
  gateway_only.Gateway = GatewayInfo{};
  gateway_only.Gateway->LatencyMs = 1.5;

  LANDiagnostics local_only;
  local_only.Local = LocalConditions{};
  // Zero is a measured time here; the exporter leaves out values below 0.
  local_only.Local->DNSResolutionMs = 0;

  LANDiagnostics none;

  struct Case {
    // The cases point at the locals above, which therefore have to outlive the table.
    std::string name;
    const LANDiagnostics* lan;
    base::ArtifactMap want;
  } cases[] = {
      {"null record", nullptr, {}},
      {"no parts", &none, {}},
      {"every part",
       &full,
       {{"wifi_roaming_events", Word{2}},
        {"wifi_disconnect_events", Word{1}},
        {"gateway_latency_ms", 0.412},
        {"gateway_packet_loss_pct", 0.0},
        {"gateway_arp_changes", Word{3}},
        {"local_dns_resolution_ms", 12.345},
        {"local_interface_flaps", Word{4}}}},
      {"not measured",
       &unmeasured,
       {{"gateway_arp_changes", Word{0}}, {"local_interface_flaps", Word{0}}}},
      {"null local and wifi",
       &gateway_only,
       {{"gateway_latency_ms", 1.5}, {"gateway_arp_changes", Word{0}}}},
      {"null gateway and wifi",
       &local_only,
       {{"local_dns_resolution_ms", 0.0}, {"local_interface_flaps", Word{0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as variants, so a key of the wrong type fails too.
    EXPECT_EQ(ExportArtifacts(c.lan), c.want);
  }
}

TEST(MapAdditionsTest, OnlyForPresentSubRecords) {
  Stats s;  // no sub-records at all
  base::ArtifactMap m;
  AddMapAdditions(s, m);
  EXPECT_TRUE(m.empty());

  ConnectionInfo wired;
  wired.Type = kConnectionWired;
  wired.Interface = "eth0";
  wired.Wired = WiredDetails{1000, "full", 1500};
  s.Connection = wired;
  LANDiagnostics lan;
  lan.Gateway = GatewayInfo{"10.0.0.1", "aa:bb:cc:dd:ee:ff", -1, -1, 0};
  lan.Local = LocalConditions{"10.0.0.53", -1, true, 0};
  s.LAN = lan;
  s.Power = PowerInfo{.Source = "ac", .PowerProfile = "performance"};
  AddMapAdditions(s, m);
  const std::vector<std::string> wired_keys = {
      "connection_iface",  "connection_type",    "gateway_address",
      "gateway_mac",       "local_dns_resolver", "local_interface_up",
      "power_is_charging", "power_profile",      "power_source",
      "wired_duplex",      "wired_link_speed",   "wired_mtu",
  };
  // Iteration yields the keys in ascending order, so the expected list has to stay sorted when a
  // key is added to it.
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, wired_keys);
  EXPECT_EQ(m.at("wired_mtu"), base::Value(base::Word{1500}));

  ConnectionInfo wifi;
  wifi.Type = kConnectionWiFi;
  wifi.WiFi = WiFiDetails{};
  s.Connection = wifi;
  // The function adds and replaces but never removes, so the wired keys from the first half would
  // survive without this.
  m.clear();
  AddMapAdditions(s, m);
  // Added even when zero or empty.
  EXPECT_EQ(m.at("wifi_ssid"), base::Value(std::string()));
  EXPECT_EQ(m.at("wifi_channel"), base::Value(base::Word{0}));
  EXPECT_EQ(m.at("wifi_noise"), base::Value(base::Word{0}));
  EXPECT_FALSE(m.contains("wired_mtu"));
  // Three power keys, two for the connection, four for WiFi, two for the gateway and two for local
  // conditions make 13.
  EXPECT_EQ(m.size(), 13u);
}

// A new key is added in its place; an existing one gets the new value,
// whatever the entry held before.
TEST(PutTest, AddsOrReplaces) {
  using K = ArtifactKeys;
  // The signal entry starts as text although its key is for a word, so the replacement has to
  // change the type held and not just the value.
  ArtifactMap m = {{"gateway_mac", Value(std::string("old"))},
                   {"wifi_rssi", Value(std::string("not a word"))}};
  Put(m, K::kWifiRSSI, base::Word{-54});
  Put(m, K::kGatewayMAC, std::string("aa:bb"));
  Put(m, K::kConnectionType, std::string("wired"));
  Put(m, K::kWiredMTU, base::Word{1500});
  Put(m, K::kWiredMTU, base::Word{9000});
  const ArtifactMap want = {
      {"connection_type", Value(std::string("wired"))},
      {"gateway_mac", Value(std::string("aa:bb"))},
      {"wifi_rssi", Value(base::Word{-54})},
      {"wired_mtu", Value(base::Word{9000})},
  };
  EXPECT_EQ(m, want);
}

// Keys before, between, after and equal to the map's, absent and present,
// an empty map, and a key asked for twice.
TEST(FindAscendingTest, EachKeysEntryOrNull) {
  const ArtifactMap m = {
      {"b", Value(base::Word{2})},
      {"d", Value(std::string("four"))},
      {"f", Value(6.0)},
  };
  struct Case {
    std::vector<std::string_view> keys;
    std::vector<const char*> want;  // the entry's key, or null
  };
  // Each key list is in ascending order, and a repeated key must be answered both times.
  const Case cases[] = {
      {{}, {}},
      {{"a", "b", "c", "d", "e", "f", "g"},
       {nullptr, "b", nullptr, "d", nullptr, "f", nullptr}},
      {{"b", "f"}, {"b", "f"}},
      {{"d", "d"}, {"d", "d"}},
      {{"0", "a"}, {nullptr, nullptr}},
      {{"g", "h"}, {nullptr, nullptr}},
      {{"bb", "dd", "f"}, {nullptr, nullptr, "f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    // The slots start out pointing at a real entry, so one that is left unwritten where null is
    // expected does not pass by chance.
    std::vector<const Value*> found(c.keys.size(), &m.at("b"));
    FindAscending(m, c.keys, found);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (c.want[i] == nullptr) {
        EXPECT_EQ(found[i], nullptr) << c.keys[i];
      } else {
        // The address is compared, not the value: the result must point into the map itself.
        EXPECT_EQ(found[i], &m.at(c.want[i])) << c.keys[i];
      }
    }
  }
  std::vector<const Value*> none(2, &m.at("b"));
  FindAscending(ArtifactMap{}, std::vector<std::string_view>{"a", "b"}, none);
  EXPECT_EQ(none, (std::vector<const Value*>{nullptr, nullptr}));
}

}  // namespace
}  // namespace lumor::stats
