/*
 * Fills in statistics records by hand, exports them and compares the resulting maps with figures
 * worked out in advance. The first tests use bare records, so just the unconditional keys, the
 * memory shares and the battery entry can appear. WiFiRecord() then supplies one record with its
 * connection, LAN and power parts set; the merge test compares its map with the separate exports
 * of two of those parts, and the wired test turns the same record into a wired one. No state is
 * shared between tests beyond the constants.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/stats/stats.h"
#include "pkg/base/format.h"

namespace lumor::stats {
namespace {

using base::ArtifactMap;
using base::Value;

constexpr std::uint64_t kMiB = 1 << 20;
// The shift is done in int and widened afterwards. With a 32-bit int, 30 is the largest shift of 1
// that stays positive, so a larger unit needs a 64-bit operand.
constexpr std::uint64_t kGiB = 1 << 30;

// The keys inserted without a condition. The size of this list is also the expected size of a bare
// record's map, so a new unconditional key has to be added here too.
const std::vector<std::string> kAlwaysKeys = {
    "process_cpu_busy", "process_mem_rss",   "system_cpu_busy",
    "system_disk_read", "system_disk_write", "system_net_recv",
    "system_net_sent",
};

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
  // The division truncates to 357913941 bytes, which is 33.33 percent of the total at two
  // decimals. The process share is 1 MiB of 1024 MiB, 0.0977 percent, hence 0.1.
  s.SysMemUsed = kGiB / 3;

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
  // Comparing whole maps also catches surplus keys: this record has no connection, LAN or power
  // part, so nothing may follow the nine entries above. The largest unsigned value must come
  // through without turning signed or being rounded as a double.
  EXPECT_EQ(ExportArtifacts(s), want);
}

TEST(ExportArtifactsTest, CpuRoundsToOneDecimalHalfAwayFromZero) {
  struct Case {
    double in, want;
  };
  // 12.25 is exact in binary and so a true tie: half-to-even would give 12.2. 12.35 has no exact
  // binary form, yet must still round up as its decimal text suggests. -1 has to pass through
  // unchanged.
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
  // Doubling the truncated third gives 715827882 bytes, 66.67 percent of the total. A process
  // figure of 0 still yields an entry, because only a total of 0 suppresses the percentages.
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

TEST(ExportArtifactsTest, NoTotalNoPercentages) {
  Stats s;  // a failed memory reading leaves total and used at 0
  s.ProcMemUsed = kMiB;
  ArtifactMap m = ExportArtifacts(s);
  EXPECT_FALSE(m.contains("process_mem_percent"));
  EXPECT_FALSE(m.contains("system_mem_used"));
  for (const auto& key : kAlwaysKeys) EXPECT_TRUE(m.contains(key)) << key;
  // The size check rules out a percentage, or anything else, slipping in under another name.
  EXPECT_EQ(m.size(), kAlwaysKeys.size());
}

TEST(ExportArtifactsTest, BatteryEntry) {
  struct Case {
    const char* name;
    std::optional<PowerInfo> power;
    // An empty optional means the key must be absent, which keeps that outcome apart from an
    // exported 0.0.
    std::optional<double> want;
  };
  auto power = [](double pct) {
    PowerInfo p;
    p.Source = "battery";
    p.BatteryPct = pct;
    p.PowerProfile = "balanced";
    return p;
  };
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
      // Stops here when the key is missing, since at() would throw on the next line.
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

// A non-zero memory total is set so that the percentage keys take part in the merge as well; the
// other base figures keep their defaults.
Stats WiFiRecord() {
  Stats s;
  s.SysMemTotal = kGiB;
  ConnectionInfo c;
  c.Type = kConnectionWiFi;
  c.Interface = "wlan0";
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
  // The expected entries come from the same overload that the record's export calls, so this
  // checks that nothing is lost or altered in the merge, not that the connection figures
  // themselves are right.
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
  // A bare nullptr would fit both pointer overloads equally well and not compile; the cast picks
  // one.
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
  // WiFi details sit in both the connection and the LAN part, so both have to be cleared before
  // the key check below can hold.
  s.LAN->WiFi.reset();
  for (const auto& [key, value] : ExportArtifacts(s)) {
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the key begins with the prefix.
    EXPECT_NE(key.rfind("wifi_", 0), 0u) << key;
  }
}

}  // namespace
}  // namespace lumor::stats
