/*
 * Pins down how raw readings become report rows, each with a status, a value text and a note. The
 * first tests drive the single rules through tables of inputs and expected texts. The RunChecks
 * tests then take the Healthy() machine or a bare record, change a few readings, run the whole
 * list and look rows up by ID through ById(). Row order and labels are compared separately with a
 * golden JSON list, because the lookup by ID loses the order.
 */
#include "cmd/metricstest/checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumor::metricstest {
namespace {

using base::Value;
using base::Word;

const std::string kDash = "\xe2\x80\x94";  // em dash
// Row 2.1.5 carries this note both on WiFi and when the link is neither kind; on a wired link "N/A
// (wired)" takes its place.
const std::string kNoNoise =
    "iw link has no noise floor " + kDash + " expected 0";
// NaN compares unequal to every number, so it can match no error value and is not below zero. Both
// tables that use it therefore expect OK.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ID is only printed on failure, not compared. An ID that is not in the map gives a
// default-constructed result through operator[], so such a failure may name no row.
void ExpectResult(const result& got, const std::string& status,
                  const std::string& value, const std::string& note) {
  EXPECT_EQ(got.Status, status) << got.ID;
  EXPECT_EQ(got.Value, value) << got.ID;
  EXPECT_EQ(got.Note, note) << got.ID;
}

// The rules apply in order: not applicable gives N/A whatever the value; an absent value, empty
// text or "<nil>" gives MISSING; text equal to the row's zero text gives PARTIAL; the rest is OK.
// An empty zero text switches the PARTIAL step off, so a plain 0 is then OK.
TEST(CheckTest, GeneralRule) {
  struct Case {
    const char* name;
    Value value;
    const char* zero;
    bool applicable;
    const char* note;
    const char* status;
    const char* text;
    const char* want_note;
  };
  // The zero test works on the printed text, so integer, unsigned and double zeros all print "0"
  // and match, while 0.0001 does not. The default note is filled in only for PARTIAL and only when
  // the row brings none: "keep" stays, and a MISSING row with an empty note keeps it empty.
  const Case cases[] = {
      {"not applicable keeps value text", Value(Word{5}), "0", false,
       "N/A (wired)", "N/A", "5", "N/A (wired)"},
      {"not applicable without value", Value{}, "", false, "", "N/A", "<nil>",
       ""},
      {"no value", Value{}, "0", true, "n", "MISSING", "<nil>", "n"},
      {"empty text", Value(std::string()), "", true, "", "MISSING", "", ""},
      {"text <nil>", Value(std::string("<nil>")), "", true, "", "MISSING",
       "<nil>", ""},
      {"integer zero", Value(Word{0}), "0", true, "", "PARTIAL", "0",
       "got zero/default value"},
      {"double zero", Value(0.0), "0", true, "", "PARTIAL", "0",
       "got zero/default value"},
      {"unsigned zero", Value(std::uint64_t{0}), "0", true, "", "PARTIAL", "0",
       "got zero/default value"},
      {"given note wins over default note", Value(Word{0}), "0", true, "keep",
       "PARTIAL", "0", "keep"},
      {"integer -1", Value(Word{-1}), "-1", true, "", "PARTIAL", "-1",
       "got zero/default value"},
      {"double -1", Value(-1.0), "-1", true, "", "PARTIAL", "-1",
       "got zero/default value"},
      {"text unknown", Value(std::string("unknown")), "unknown", true, "",
       "PARTIAL", "unknown", "got zero/default value"},
      {"zero without zero text is OK", Value(Word{0}), "", true,
       "0 expected on first run", "OK", "0", "0 expected on first run"},
      {"false is a value", Value(false), "", true, "", "OK", "false", ""},
      {"compared as text: 0.0001 is not 0", Value(0.0001), "0", true, "", "OK",
       "0.0001", ""},
      {"double shortest text", Value(0.1), "0", true, "", "OK", "0.1", ""},
      {"large double", Value(2.5e7), "0", true, "", "OK", "2.5e+07", ""},
  };
  for (const auto& c : cases) {
    // All cases share one ID, so the trace is what tells which case failed.
    SCOPED_TRACE(c.name);
    result r = check("x.y", "Label", c.value, c.zero, c.applicable, c.note);
    EXPECT_EQ(r.ID, "x.y");
    EXPECT_EQ(r.Metric, "Label");
    ExpectResult(r, c.status, c.text, c.want_note);
  }
}

TEST(CheckTest, FloatRule) {
  struct Case {
    double value, error_value;
    const char* status;
    const char* text;
    const char* note;
  };
  // The number itself is compared with the error value, then printed with two decimals. 0 is an
  // error only where the error value is 0. 0.125 is exact in binary, a true tie, and rounds to the
  // even digit: "0.12", not "0.13".
  const Case cases[] = {
      {-1, -1, "ERROR", "-1.00", "got error value"},
      {0, -1, "OK", "0.00", ""},
      {0, 0, "ERROR", "0.00", "got error value"},
      {12.3456, -1, "OK", "12.35", ""},
      {0.125, -1, "OK", "0.12", ""},
      {-0.5, -1, "OK", "-0.50", ""},
      {kNaN, -1, "OK", "NaN", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectResult(checkFloat("1.1a", "CPU", c.value, c.error_value), c.status,
                 c.text, c.note);
  }
}

TEST(CheckTest, IntegerRules) {
  ExpectResult(checkUint("a", "m", 0), "MISSING", "0", "got zero");
  // The largest unsigned value must keep every digit: a detour through a signed 64-bit integer
  // would print -1, and one through a double would lose the last digits.
  ExpectResult(checkUint("a", "m", std::numeric_limits<std::uint64_t>::max()),
               "OK", "18446744073709551615", "");
  ExpectResult(checkInt("a", "m", 0), "MISSING", "0", "got zero");
  // Only zero counts as missing for signed counts; negative numbers pass.
  ExpectResult(checkInt("a", "m", -3), "OK", "-3", "");
  ExpectResult(checkInt("a", "m", 7), "OK", "7", "");
}

TEST(CheckTest, PowerPctRule) {
  struct Case {
    const char* name;
    Value value;
    const char* status;
    const char* text;
    const char* note;
  };
  // The stored type decides before the number does: only a double is a valid percentage, so
  // integer 87 and text "87" are errors although they print the same. An absent key or a negative
  // value means no battery and is still OK, and 0 is a real reading without a note.
  const Case cases[] = {
      {"no key", Value{}, "OK", "<nil>", "no battery (desktop/server)"},
      {"negative", Value(-1.0), "OK", "-1", "no battery"},
      {"zero", Value(0.0), "OK", "0", ""},
      {"charged", Value(87.0), "OK", "87", ""},
      {"not a number", Value(kNaN), "OK", "NaN", ""},
      {"integer", Value(Word{87}), "ERROR", "87", "unexpected type"},
      {"text", Value(std::string("87")), "ERROR", "87", "unexpected type"},
      {"boolean", Value(true), "ERROR", "true", "unexpected type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectResult(checkPowerPct("1.6b", "Battery percentage", c.value), c.status,
                 c.text, c.note);
  }
}

TEST(ConnectionKindTest, OnlyExactNames) {
  EXPECT_EQ(KindOf("wifi"), ConnectionKind::kWiFi);
  EXPECT_EQ(KindOf("wired"), ConnectionKind::kWired);
  // Matching is case-sensitive and trims nothing. "<nil>" is the text an absent value prints as,
  // so a missing connection type also ends up as neither kind.
  for (const char* other : {"", "WiFi", "wifi ", "ethernet", "<nil>"}) {
    EXPECT_EQ(KindOf(other), ConnectionKind::kNeither) << other;
  }
}

// A healthy wired machine: the record and map after the additions.
struct Fixture {
  stats::Stats s;
  base::ArtifactMap m;
};

// Returned by value, so each test can change its own copy. Fields not set here keep their
// defaults; the rate rows, expected to show 0, depend on that.
Fixture Healthy() {
  Fixture f;
  f.s.SysCPU = 3.5;
  f.s.ProcCPU = 0.4;
  // The percentages in the map are written by hand and must follow these sizes: 4 MiB of 1 GiB is
  // 0.390625 percent, stored as 0.39, and 1 << 29 is half of 1 << 30, stored as 50.0.
  f.s.ProcMemUsed = 4 << 20;
  f.s.SysMemTotal = 1 << 30;
  f.s.SysMemUsed = 1 << 29;
  f.s.ProcGoroutines = 9;
  f.s.ProcObjects = 1200;
  // There are no wifi_ keys and no power_battery_pct, which is why those rows show "<nil>" in the
  // wired test.
  f.m = {
      {"process_mem_percent", Value(0.39)},
      {"system_mem_used", Value(50.0)},
      {"power_source", Value(std::string("ac"))},
      {"power_profile", Value(std::string("balanced"))},
      {"connection_type", Value(std::string("wired"))},
      {"wired_link_speed", Value(Word{1000})},
      {"wired_duplex", Value(std::string("full"))},
      {"wired_mtu", Value(Word{1500})},
      {"gateway_address", Value(std::string("192.168.1.1"))},
      {"gateway_latency_ms", Value(0.8)},
      {"gateway_packet_loss_pct", Value(0.0)},
      {"gateway_arp_changes", Value(Word{0})},
      {"gateway_mac", Value(std::string("aa:bb:cc:dd:ee:ff"))},
      {"local_dns_resolver", Value(std::string("192.168.1.1"))},
      {"local_dns_resolution_ms", Value(12.5)},
      {"local_interface_up", Value(true)},
      {"local_interface_flaps", Value(Word{0})},
  };
  return f;
}

// The results are copied, so the vector passed in may be a temporary. If two rows shared an ID the
// later one would silently win; the list order test works on the vector and would notice.
std::map<std::string, result> ById(const std::vector<result>& rs) {
  std::map<std::string, result> m;
  for (const auto& r : rs) m[r.ID] = r;
  return m;
}

TEST(RunChecksTest, ListOrderAndLabels) {
  // The golden check list that the lab's checker reads too.
  std::ifstream in(TESTDATA_DIR "/report_layout.json");
  // With exceptions off, an unreadable or malformed file gives a discarded value. The next check
  // then fails the test, and its is_object() part must come first because a lookup by key throws
  // on other types.
  nlohmann::ordered_json layout =
      nlohmann::ordered_json::parse(in, nullptr, false);
  ASSERT_TRUE(layout.is_object() && layout["checks"].is_array());
  std::vector<std::pair<std::string, std::string>> want;
  for (const auto& c : layout["checks"])
    want.emplace_back(c["id"], c["metric"]);
  Fixture f = Healthy();
  std::vector<result> got = RunChecks(f.s, f.m, ConnectionKind::kWired);
  // Both sizes are asserted before the loop, which indexes the two lists with the same i.
  ASSERT_EQ(got.size(), kCheckCount);
  ASSERT_EQ(want.size(), kCheckCount);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].ID, want[i].first) << i;
    EXPECT_EQ(got[i].Metric, want[i].second) << i;
  }
}

TEST(RunChecksTest, HealthyWiredMachine) {
  Fixture f = Healthy();
  auto r = ById(RunChecks(f.s, f.m, ConnectionKind::kWired));
  ExpectResult(r["1.1a"], "OK", "3.50", "");
  ExpectResult(r["1.2b"], "OK", "0.39", "");
  // This row behaves like the float rule with 0 as its error value, hence two decimals. Row 1.2b
  // follows the general rule and prints the shortest text.
  ExpectResult(r["1.3b"], "OK", "50.00", "");
  ExpectResult(r["1.4a"], "OK", "0",
               "0 possible if idle");  // rates 0: still OK
  ExpectResult(r["1.5b"], "OK", "0", "0 possible if idle");
  ExpectResult(r["1.6a"], "OK", "ac", "");
  ExpectResult(r["1.6b"], "OK", "<nil>", "no battery (desktop/server)");
  ExpectResult(r["1.6c"], "OK", "balanced", "");
  ExpectResult(r["2.1.0"], "OK", "wired", "");
  ExpectResult(r["2.1.7"], "OK", "1000", "");
  ExpectResult(r["2.1.8"], "OK", "full", "");
  ExpectResult(r["2.3.4"], "OK", "0", "0 expected on first run");
  ExpectResult(r["2.4.3a"], "OK", "true", "");
  // WiFi rows do not apply: value "<nil>" for absent keys, note "N/A (wired)".
  for (const char* id : {"2.1.1", "2.1.2", "2.1.3", "2.1.4", "2.1.5", "2.1.6a",
                         "2.1.6b", "2.2.1", "2.2.2"}) {
    // The wired note also displaces the rows' own notes, such as those 2.1.5 and 2.2.1 show on
    // WiFi.
    ExpectResult(r[id], "N/A", "<nil>", "N/A (wired)");
  }
}

TEST(RunChecksTest, WiFiLink) {
  Fixture f = Healthy();
  // A row that does not apply still prints its key's value, so the wired rows would not show
  // "<nil>" if these keys stayed.
  for (const char* k : {"wired_link_speed", "wired_duplex", "wired_mtu"})
    f.m.erase(k);
  // The map's text is what row 2.1.0 shows, while the kind is a separate argument to RunChecks;
  // the two have to be kept in step by hand.
  f.m["connection_type"] = std::string("wifi");
  f.m["wifi_ssid"] = std::string("HomeNet");
  f.m["wifi_bssid"] = std::string("aa:bb:cc:00:11:22");
  f.m["wifi_channel"] = Word{0};  // frequency outside the known bands
  f.m["wifi_noise"] = Word{0};
  f.m["wifi_rssi"] = Word{-58};
  f.m["wifi_tx_rate"] = Word{433};
  f.m["wifi_rx_rate"] = Word{0};
  f.m["wifi_roaming_events"] = Word{0};
  f.m["wifi_disconnect_events"] = Word{0};
  // No noise from the tool: no "wifi_snr".
  auto r = ById(RunChecks(f.s, f.m, ConnectionKind::kWiFi));
  ExpectResult(r["2.1.0"], "OK", "wifi", "");
  ExpectResult(r["2.1.1"], "OK", "HomeNet", "");
  ExpectResult(r["2.1.3"], "PARTIAL", "0", "got zero/default value");
  ExpectResult(r["2.1.4"], "OK", "-58", "");
  // The wifi_noise of 0 set above does not reach this row, which shows the absent wifi_snr.
  ExpectResult(r["2.1.5"], "MISSING", "<nil>", kNoNoise);
  ExpectResult(r["2.1.6a"], "OK", "433", "");
  ExpectResult(r["2.1.6b"], "PARTIAL", "0", "got zero/default value");
  // Event counters may truly stand at 0, so this is OK, while a zero channel or receive rate is
  // PARTIAL.
  ExpectResult(r["2.2.1"], "OK", "0", "0 expected on first run");
  ExpectResult(r["2.2.2"], "OK", "0", "0 expected on first run");
  for (const char* id : {"2.1.7", "2.1.8", "2.1.9"})
    ExpectResult(r[id], "N/A", "<nil>", "N/A (wifi)");
}

TEST(RunChecksTest, NeitherKindLeavesLinkRowsNotApplicable) {
  Fixture f = Healthy();
  f.m["connection_type"] = std::string("");
  // The vector is kept beside the map because the loop at the end needs row positions.
  auto rs = RunChecks(f.s, f.m, ConnectionKind::kNeither);
  auto r = ById(rs);
  // N/A wins over the MISSING that an empty text would otherwise get, and the value stays empty
  // because the key is present.
  ExpectResult(r["2.1.0"], "N/A", "", "");
  ExpectResult(r["2.1.5"], "N/A", "<nil>", kNoNoise);
  ExpectResult(r["2.2.1"], "N/A", "<nil>", "0 expected on first run");
  ExpectResult(r["2.2.2"], "N/A", "<nil>", "0 expected on first run");
  for (const char* id :
       {"2.1.1", "2.1.2", "2.1.3", "2.1.4", "2.1.6a", "2.1.6b"}) {
    ExpectResult(r[id], "N/A", "<nil>", "");
  }
  // The wired rows still see their keys' values.
  ExpectResult(r["2.1.7"], "N/A", "1000", "");
  // Rows 17 to 29 are exactly the not-applicable ones.
  for (size_t i = 0; i < rs.size(); ++i) {
    // Positions count from 0, so rows 17 to 29 are 16 to 28. Comparing the two truth values
    // catches an N/A outside the range as well as another status inside it.
    EXPECT_EQ(rs[i].Status == "N/A", i >= 16 && i <= 28) << rs[i].ID;
  }
}

TEST(RunChecksTest, FailedReadings) {
  // Memory sizes and the object count are left at their defaults, which the "got zero" rows below
  // expect to be 0.
  stats::Stats s;
  s.SysCPU = -1;
  s.ProcCPU = -1;
  s.ProcGoroutines = -2;
  base::ArtifactMap m = {
      {"power_profile", Value(std::string("unknown"))},
      {"wired_duplex", Value(std::string("unknown"))},
      {"gateway_address", Value(std::string(""))},
      {"gateway_latency_ms", Value(-1.0)},
      {"local_dns_resolution_ms", Value(-1.0)},
      {"local_interface_up", Value(false)},
      {"power_battery_pct", Value(-1.0)},
  };
  auto r = ById(RunChecks(s, m, ConnectionKind::kWired));
  ExpectResult(r["1.1a"], "ERROR", "-1.00", "got error value");
  ExpectResult(r["1.1b"], "ERROR", "-1.00", "got error value");
  // No memory total: no percentages in the map.
  ExpectResult(r["1.2a"], "MISSING", "0", "got zero");
  ExpectResult(r["1.2b"], "MISSING", "<nil>", "");
  ExpectResult(r["1.3a"], "MISSING", "0", "got zero");
  // An absent percentage is taken as 0 here, which is this row's error value; row 1.2b reports the
  // same absence as MISSING.
  ExpectResult(r["1.3b"], "ERROR", "0.00", "got error value");
  ExpectResult(r["1.3c"], "MISSING", "0", "got zero");
  ExpectResult(r["1.6a"], "MISSING", "", "");  // absent key: empty, not "<nil>"
  ExpectResult(r["1.6b"], "OK", "-1", "no battery");
  // The text "unknown" is MISSING for the power profile but PARTIAL for the duplex in 2.1.8, where
  // it is the row's zero text.
  ExpectResult(r["1.6c"], "MISSING", "unknown", "");
  ExpectResult(r["1.xa"], "OK", "-2", "");
  ExpectResult(r["1.xb"], "MISSING", "0", "got zero");
  ExpectResult(r["2.1.0"], "MISSING", "<nil>", "");
  ExpectResult(r["2.1.8"], "PARTIAL", "unknown", "got zero/default value");
  ExpectResult(r["2.3.1"], "MISSING", "", "");
  // The double -1.0 prints as "-1", this row's zero text, so a failed latency reading is PARTIAL
  // rather than ERROR.
  ExpectResult(r["2.3.2"], "PARTIAL", "-1", "got zero/default value");
  ExpectResult(r["2.3.3"], "MISSING", "<nil>", "");
  ExpectResult(r["2.3.4"], "MISSING", "<nil>", "0 expected on first run");
  ExpectResult(r["2.4.2b"], "PARTIAL", "-1", "got zero/default value");
  // False is a real reading: an interface that is down still gives an OK row.
  ExpectResult(r["2.4.3a"], "OK", "false", "");
}

TEST(RunChecksTest, MemoryPercentRoundedToZeroIsPartial) {
  Fixture f = Healthy();
  f.m["process_mem_percent"] = 0.0;
  f.m["power_profile"] = std::string("");
  // This has to be a double; an integer 87 would turn row 1.6b into an ERROR.
  f.m["power_battery_pct"] = 87.0;
  auto r = ById(RunChecks(f.s, f.m, ConnectionKind::kWired));
  ExpectResult(r["1.2b"], "PARTIAL", "0", "got zero/default value");
  ExpectResult(r["1.6b"], "OK", "87", "");
  ExpectResult(r["1.6c"], "MISSING", "", "");
  f.m["process_mem_percent"] = 0.1;
  f.m["system_mem_used"] = std::string("50");  // not a double: taken as 0
  // The second run replaces all rows, while the map still holds the earlier changes.
  r = ById(RunChecks(f.s, f.m, ConnectionKind::kWired));
  ExpectResult(r["1.2b"], "OK", "0.1", "");
  ExpectResult(r["1.3b"], "ERROR", "0.00", "got error value");
}

}  // namespace
}  // namespace lumor::metricstest
