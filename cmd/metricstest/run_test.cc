// The run after the second snapshot: the map additions, the report with its
// members in order, the results, the table and the JSON text.
#include "cmd/metricstest/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/metricstest/checks.h"
#include "cmd/metricstest/table.h"
#include "pkg/base/platform.h"

namespace lumor::metricstest {
namespace {

using nlohmann::ordered_json;

// The report's members in order, from the golden layout that the lab's
// checker reads too.
std::vector<std::string> GoldenMembers() {
  std::ifstream in(TESTDATA_DIR "/report_layout.json");
  ordered_json layout = ordered_json::parse(in, nullptr, false);
  std::vector<std::string> members;
  if (layout.is_object() && layout["members"].is_array()) {
    for (const auto& m : layout["members"]) members.push_back(m);
  }
  return members;
}

// 2025-03-04T05:06:07.9Z
std::chrono::system_clock::time_point FixedTime() {
  return std::chrono::system_clock::time_point(
             std::chrono::seconds(1741064767)) +
         std::chrono::milliseconds(900);
}

stats::Stats WiredRecord() {
  stats::Stats s;
  s.ProcCPU = 0.25;
  s.SysCPU = 3.14159;
  s.ProcMemUsed = 1 << 20;
  s.SysMemTotal = 1 << 30;
  s.SysMemUsed = (1 << 30) / 3;
  s.SysNetRecv = 8000;
  s.ProcGoroutines = 4;
  s.ProcObjects = 100;
  s.ProcUptime = std::chrono::nanoseconds(1234567890);
  stats::ConnectionInfo c;
  c.Type = stats::kConnectionWired;
  c.Interface = "eth0";
  c.Wired = stats::WiredDetails{1000, "full", 1500};
  s.Connection = c;
  stats::LANDiagnostics lan;
  lan.Gateway = stats::GatewayInfo{"10.0.0.1", "aa:bb:cc:dd:ee:ff", -1, -1, 0};
  lan.Local = stats::LocalConditions{"10.0.0.53", -1, true, 0};
  s.LAN = lan;
  stats::PowerInfo p;
  p.Source = "ac";
  p.PowerProfile = "performance";
  s.Power = p;
  return s;
}

ordered_json Parse(const Output& out) {
  EXPECT_TRUE(out.json.has_value());
  if (!out.json) return {};
  EXPECT_EQ(out.json->back(), '\n');
  return ordered_json::parse(*out.json);
}

TEST(RenderTest, MembersInOrder) {
  Output out = Render(WiredRecord(), "probe-7", FixedTime);
  ordered_json doc = Parse(out);
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  const std::vector<std::string> golden = GoldenMembers();
  EXPECT_EQ(golden.size(), 47u);
  EXPECT_EQ(keys, golden);
  ASSERT_TRUE(doc["results"].is_array());
  EXPECT_EQ(doc["results"].size(), kCheckCount);
}

TEST(RenderTest, ReportValues) {
  Output out = Render(WiredRecord(), "probe-7", FixedTime);
  ordered_json doc = Parse(out);
  EXPECT_EQ(doc["os"], "linux");
  EXPECT_EQ(doc["arch"], base::kArchName);
  EXPECT_EQ(doc["hostname"], "probe-7");
  EXPECT_EQ(doc["time"], "2025-03-04T05:06:07Z");
  EXPECT_EQ(doc["process_cpu_busy"], 0.25);  // the record's value, not rounded
  EXPECT_EQ(doc["system_cpu_busy"], 3.14159);
  EXPECT_EQ(doc["process_mem_rss"], 1 << 20);
  EXPECT_EQ(doc["process_mem_percent"], 0.1);
  EXPECT_EQ(doc["system_mem_used_pct"], 33.33);
  EXPECT_EQ(doc["system_mem_used_bytes"], (1 << 30) / 3);
  EXPECT_EQ(doc["system_mem_total_bytes"], 1 << 30);
  EXPECT_EQ(doc["system_net_recv"], 8000);
  EXPECT_EQ(doc["power_source"], "ac");
  EXPECT_TRUE(doc["power_battery_pct"].is_null());  // no battery
  EXPECT_EQ(doc["power_is_charging"], false);
  EXPECT_EQ(doc["power_profile"], "performance");
  EXPECT_EQ(doc["proc_goroutines"], 4);
  EXPECT_EQ(doc["proc_uptime_ns"], 1234567890);
  EXPECT_EQ(doc["connection_type"], "wired");
  EXPECT_EQ(doc["connection_iface"], "eth0");
  EXPECT_TRUE(doc["wifi_ssid"].is_null());
  EXPECT_EQ(doc["wired_link_speed"], 1000);
  EXPECT_EQ(doc["wired_duplex"], "full");
  EXPECT_EQ(doc["wired_mtu"], 1500);
  EXPECT_EQ(doc["gateway_address"], "10.0.0.1");
  EXPECT_EQ(doc["local_interface_up"], true);
}

TEST(RenderTest, WiredLinkInJsonAndTable) {
  Output out = Render(WiredRecord(), "probe-7", FixedTime);
  ordered_json doc = Parse(out);
  // WiFi rows: "N/A" with the value "<nil>" in the JSON, "-" in the table.
  const ordered_json& ssid = doc["results"][17];
  EXPECT_EQ(ssid["id"], "2.1.1");
  EXPECT_EQ(ssid["status"], "N/A");
  EXPECT_EQ(ssid["value"], "<nil>");
  EXPECT_EQ(ssid["note"], "N/A (wired)");
  EXPECT_NE(out.json->find(R"("value": "\u003cnil\u003e")"), std::string::npos);
  EXPECT_NE(
      out.table.find(
          "2.1.1    WiFi \xe2\x80\x94 SSID                    N/A        -  "),
      std::string::npos);
  // A result without note has no "note" member.
  const ordered_json& cpu = doc["results"][0];
  EXPECT_EQ(cpu["id"], "1.1a");
  EXPECT_EQ(cpu["value"], "3.14");
  EXPECT_FALSE(cpu.contains("note"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : cpu.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "metric", "status", "value"}));
  EXPECT_EQ(doc["results"][7].size(), 5u);  // the rate row has a note
}

TEST(RenderTest, SummaryCountsTheTable) {
  Output out = Render(WiredRecord(), "probe-7", FixedTime);
  // Nine WiFi rows do not apply on a wired link, so 29 count. The record has
  // no gateway latency, packet loss or DNS resolution time: those three rows
  // are MISSING, the other 26 OK.
  const std::string summary =
      std::string("\n26/29 on linux/") + base::kArchName + " (probe-7)\n\n";
  ASSERT_GE(out.table.size(), summary.size());
  EXPECT_EQ(out.table.substr(out.table.size() - summary.size()), summary);
  Tally t = CountResults(out.doc.Results);
  EXPECT_EQ(t.ok, 26);
  EXPECT_EQ(t.total, 29);
}

TEST(RenderTest, NoTotalMemory) {
  stats::Stats s = WiredRecord();
  s.SysMemTotal = 0;
  s.SysMemUsed = 0;
  s.ProcCPU = -1;
  ordered_json doc = Parse(Render(s, "", FixedTime));
  EXPECT_TRUE(doc["process_mem_percent"].is_null());
  EXPECT_EQ(doc["system_mem_used_pct"], 0);
  EXPECT_EQ(doc["process_cpu_busy"], -1);
  EXPECT_EQ(doc["hostname"], "");
}

TEST(RenderTest, NonFiniteNumberWritesNoJson) {
  stats::Stats s = WiredRecord();
  s.SysCPU = std::numeric_limits<double>::quiet_NaN();
  Output out = Render(s, "probe-7", FixedTime);
  EXPECT_FALSE(out.json.has_value());
  EXPECT_FALSE(out.table.empty());  // the table is still written
}

// A WiFi laptop with every figure there.
stats::Stats WiFiRecord() {
  stats::Stats s = WiredRecord();
  s.SysDiskRead = 4096;
  s.SysDiskWrite = 123456789;
  s.SysNetSent = 1;
  stats::ConnectionInfo c;
  c.Type = stats::kConnectionWiFi;
  c.Interface = "wlan0";
  c.WiFi = stats::WiFiDetails{
      "HomeNet-5G", "aa:bb:cc:00:11:22", 36, -54, -95, 41, 866, 0};
  s.Connection = c;
  stats::LANDiagnostics lan;
  lan.WiFi = stats::WiFiStability{0, 0};
  lan.Gateway =
      stats::GatewayInfo{"10.213.7.1", "02:00:0a:d5:07:01", 0.123, 0, 0};
  lan.Local = stats::LocalConditions{"10.213.7.1", 1.5e-7, true, 0};
  s.LAN = lan;
  stats::PowerInfo p;
  p.Source = "battery";
  p.BatteryPct = 55;
  p.PowerProfile = "power-saver";
  s.Power = p;
  return s;
}

// What a hostile network and hostile tools can put into the texts: an SSID
// that sets the terminal's title and clears the screen, bytes that are not
// UTF-8, a C1 control, a tool output with BEL, and values long enough to be
// cut.
stats::Stats HostileRecord() {
  stats::Stats s = WiFiRecord();
  s.Connection->WiFi->SSID = "\x1b]0;owned\x07\x1b[2J";
  s.Connection->WiFi->BSSID =
      "\xff\xfe\xc3(\xe2\x82 \xc2\x9b"
      "31m";
  s.Connection->Interface = "wlan0\x7f";
  s.Power->PowerProfile = "balanced\x07\x07\x07";
  s.LAN->Gateway->MAC =
      "\t\r\n<&>\xe2\x80\xa8 a long MAC address text 0123456789";
  s.LAN->Local->DNSResolver = std::string("10.0.0.1\0\x1b[31m", 14);
  return s;
}

void ReplaceAll(std::string& text, const std::string& from,
                const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The table and the report of a few records, byte for byte, as the golden
// files in testdata/render hold them. On a difference the actual output is
// left in the test's temporary directory for inspection.
TEST(RenderTest, GoldenOutput) {
  struct Case {
    const char* name;
    stats::Stats record;
    std::string hostname;
  };
  const Case cases[] = {
      {"wired", WiredRecord(), "probe-7"},
      {"wifi", WiFiRecord(), "lab-device"},
      {"empty", stats::Stats{}, ""},
      {"hostile", HostileRecord(), "evil\x1b]2;x\x07host"},
  };
  const std::filesystem::path dir = TESTDATA_DIR "/render";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output out = Render(c.record, c.hostname, FixedTime);
    ASSERT_TRUE(out.json.has_value());
    // The architecture name differs between builds; the golden files hold
    // "arm".
    std::string table = out.table;
    std::string json = *out.json;
    const std::string arch = base::kArchName;
    ReplaceAll(table, " on linux/" + arch + " (", " on linux/arm (");
    ReplaceAll(json, "\"arch\": \"" + arch + "\"", "\"arch\": \"arm\"");
    const std::string want_table =
        ReadFile(dir / (std::string(c.name) + ".table"));
    const std::string want_json =
        ReadFile(dir / (std::string(c.name) + ".json"));
    if (table != want_table || json != want_json) {
      const std::filesystem::path got =
          std::filesystem::temp_directory_path() / "metricstest-render-golden";
      std::filesystem::create_directories(got);
      std::ofstream(got / (std::string(c.name) + ".table"), std::ios::binary)
          << table;
      std::ofstream(got / (std::string(c.name) + ".json"), std::ios::binary)
          << json;
      ADD_FAILURE() << "output differs from " << dir << "; actual output in "
                    << got;
    }
  }
}

TEST(RenderTest, TimeIsUtcWholeSeconds) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  EXPECT_EQ(FormatTimeRFC3339(system_clock::time_point(seconds(0))),
            "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatTimeRFC3339(FixedTime()), "2025-03-04T05:06:07Z");
  EXPECT_EQ(FormatTimeRFC3339(system_clock::time_point(seconds(951782400))),
            "2000-02-29T00:00:00Z");
  // Past 2038, where a 32-bit time_t ends.
  EXPECT_EQ(FormatTimeRFC3339(system_clock::time_point(seconds(4102444799))),
            "2099-12-31T23:59:59Z");
  // Before 1970 the fraction still rounds down.
  EXPECT_EQ(FormatTimeRFC3339(
                system_clock::time_point(std::chrono::milliseconds(-500))),
            "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace lumor::metricstest
