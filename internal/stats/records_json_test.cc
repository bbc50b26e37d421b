/*
 * Pins the exact JSON text of the records: member order, omissions, escaping and number form. Most
 * tests build a record, render it through a helper and compare whole strings, so a reordered key
 * or an extra member fails them. Two go around the helper: one expects an error, the other needs
 * an indenting writer.
 */
#include "internal/stats/records_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace lumor::stats {
namespace {

template <typename T>
std::string Json(const T& record) {
  // A failed rendering marks the test as failed but lets it go on: the error text is fetched only
  // in that case, and the empty string returned matches none of the expected objects.
  auto r = ToJson(record);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : std::string();
}

TEST(RecordsJsonTest, WiFiDetailsOmitZeroMembers) {
  EXPECT_EQ(Json(WiFiDetails{}), "{}");
  WiFiDetails d;
  d.RSSI = -61;
  d.SSID = "Caf\xc3\xa9 <guest>";
  EXPECT_EQ(Json(d), R"({"ssid":"Café \u003cguest\u003e","rssi":-61})");
  // Values go by declaration order, so moving a member of the struct changes what this builds. The
  // 34 is -58 minus -92, supplied here and not computed by the writer.
  d = WiFiDetails{"n", "AA:bb:CC:dd:EE:ff", 149, -58, -92, 34, 866, 780};
  EXPECT_EQ(
      Json(d),
      R"({"ssid":"n","bssid":"AA:bb:CC:dd:EE:ff","channel":149,"rssi":-58,"noise":-92,)"
      R"("snr":34,"txRate":866,"rxRate":780})");
}

TEST(RecordsJsonTest, WiredDetailsOmitZeroMembers) {
  EXPECT_EQ(Json(WiredDetails{}), "{}");
  // A speed of -1 from the kernel is not zero and is kept.
  EXPECT_EQ(Json(WiredDetails{-1, "unknown", 0}),
            R"({"linkSpeed":-1,"duplex":"unknown"})");
  EXPECT_EQ(Json(WiredDetails{1000, "full", 1500}),
            R"({"linkSpeed":1000,"duplex":"full","mtu":1500})");
}

TEST(RecordsJsonTest, ConnectionHasOnlyTheDetailsOfItsType) {
  ConnectionInfo wired;
  wired.Type = kConnectionWired;
  wired.Interface = "eth0";
  wired.Wired = WiredDetails{100, "half", 1500};
  EXPECT_EQ(
      Json(wired),
      R"({"type":"wired","interface":"eth0","wired":{"linkSpeed":100,"duplex":"half","mtu":1500}})");

  // Details that are present but empty give an empty object, unlike absent ones, which drop the
  // key.
  ConnectionInfo wifi;
  wifi.Type = kConnectionWiFi;
  wifi.Interface = "wlan0";
  wifi.WiFi = WiFiDetails{};
  EXPECT_EQ(Json(wifi), R"({"type":"wifi","interface":"wlan0","wifi":{}})");

  // Type and interface are written even when empty.
  EXPECT_EQ(Json(ConnectionInfo{}), R"({"type":"","interface":""})");
}

TEST(RecordsJsonTest, LANMembersWrittenWhenPresent) {
  EXPECT_EQ(Json(LANDiagnostics{}), "{}");
  LANDiagnostics lan;
  // Default records bring the not-measured -1 values into the output, and the WiFi part, still
  // absent, leaves no key.
  lan.Gateway = GatewayInfo{};
  lan.Local = LocalConditions{};
  EXPECT_EQ(
      Json(lan),
      R"({"gateway":{"address":"","mac":"","latencyMs":-1,"packetLossPct":-1,"arpChanges":0},)"
      R"("local":{"dnsResolver":"","dnsResolutionMs":-1,"interfaceUp":false,"interfaceFlaps":0}})");
  lan.WiFi = WiFiStability{0, 0};
  lan.Gateway = GatewayInfo{"192.168.1.1", "aa:bb:cc:dd:ee:ff", 1.234, 0, 2};
  lan.Local = LocalConditions{"10.0.0.53", 0.5, true, 3};
  EXPECT_EQ(
      Json(lan),
      R"({"wifi":{"roamingEvents":0,"disconnectEvents":0},)"
      R"("gateway":{"address":"192.168.1.1","mac":"aa:bb:cc:dd:ee:ff","latencyMs":1.234,)"
      R"("packetLossPct":0,"arpChanges":2},)"
      R"("local":{"dnsResolver":"10.0.0.53","dnsResolutionMs":0.5,"interfaceUp":true,)"
      R"("interfaceFlaps":3}})");
}

TEST(RecordsJsonTest, PowerInfoOmissions) {
  struct Case {
    const char* name;
    PowerInfo in;
    const char* want;
  };
  const Case cases[] = {
      {"no battery read is -1, not zero",
       {"ac", -1, false, ""},
       R"({"source":"ac","batteryPct":-1})"},
      {"zero battery left out",
       {"battery", 0, false, "unknown"},
       R"({"source":"battery","powerProfile":"unknown"})"},
      {"charging",
       {"battery", 87.5, true, "balanced"},
       R"({"source":"battery","batteryPct":87.5,"isCharging":true,"powerProfile":"balanced"})"},
      {"starting value", {}, R"({"source":"unknown","batteryPct":-1})"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, as all cases share one comparison line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Json(c.in), c.want);
  }
}

TEST(RecordsJsonTest, NonFiniteNumberFails) {
  PowerInfo p;
  p.BatteryPct = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ToJson(p).has_value());
  GatewayInfo g;
  g.LatencyMs = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(ToJson(g).has_value());
  // The infinity now sits one level down, which shows that a nested record's failure reaches the
  // outer result.
  LANDiagnostics lan;
  lan.Gateway = g;
  EXPECT_FALSE(ToJson(lan).has_value());
}

TEST(RecordsJsonTest, IndentedWriterNestsRecords) {
  // Calls AppendJson directly because ToJson gives compact text. The empty object stays on one
  // line even when indenting.
  base::JsonWriter w(2);
  ConnectionInfo c;
  c.Type = kConnectionWired;
  c.Interface = "eth0";
  c.Wired = WiredDetails{};
  AppendJson(w, c);
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"type\": \"wired\",\n"
            "  \"interface\": \"eth0\",\n"
            "  \"wired\": {}\n"
            "}");
}

}  // namespace
}  // namespace lumor::stats
