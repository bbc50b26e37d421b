// What each lab scenario of scripts/lab.sh fixes. The figures come from the
// scenario's fakes: the interface's sysfs files, the stand-in tools' outputs
// (scripts/lab/outputs), the power-supply tree and the gateway namespace.
#include "tests/e2e/scenarios.h"

#include <optional>
#include <utility>

namespace lumor::e2e {
namespace {

constexpr char kGateway[] = "10.213.7.1";
constexpr char kGatewayMAC[] = "02:4c:41:42:07:01";
constexpr char kHost[] = "lab-device";
const std::string kEm = "\u2014";

RowWant Row(std::string id, std::string status, std::string value,
            std::string note = "") {
  return {std::move(id), std::move(status), Want::Eq(std::move(value)),
          std::move(note)};
}
RowWant RowNum(std::string id, Want value) {
  return {std::move(id), "OK", std::move(value), ""};
}

void Append(std::vector<RowWant>& to, std::vector<RowWant> rows) {
  to.insert(to.end(), rows.begin(), rows.end());
}
void Append(std::vector<std::pair<std::string, Want>>& to,
            std::vector<std::pair<std::string, Want>> members) {
  to.insert(to.end(), members.begin(), members.end());
}

// ---- Pieces that several scenarios share ------------------------------------

// First run of the process: the change counters are all 0.
std::vector<RowWant> FirstRunCounterRows() {
  return {Row("2.3.4", "OK", "0", "0 expected on first run"),
          Row("2.4.3b", "OK", "0", "0 expected on first run")};
}

// A wired link: every WiFi row is N/A with no WiFi key behind it.
void Wired(Expectation& e, const std::string& iface, int speed,
           const std::string& duplex, int mtu) {
  Append(e.report, {{"connection_type", Want::Eq("wired")},
                    {"connection_iface", Want::Eq(iface)},
                    {"wifi_ssid", Want::Null()},
                    {"wifi_bssid", Want::Null()},
                    {"wifi_channel", Want::Null()},
                    {"wifi_rssi", Want::Null()},
                    {"wifi_noise", Want::Null()},
                    {"wifi_snr", Want::Null()},
                    {"wifi_tx_rate", Want::Null()},
                    {"wifi_rx_rate", Want::Null()},
                    {"wired_link_speed", Want::Eq(speed)},
                    {"wired_duplex", Want::Eq(duplex)},
                    {"wired_mtu", Want::Eq(mtu)},
                    {"wifi_roaming_events", Want::Null()},
                    {"wifi_disconnect_events", Want::Null()}});
  e.rows.push_back(Row("2.1.0", "OK", "wired"));
  for (const char* id : {"2.1.1", "2.1.2", "2.1.3", "2.1.4", "2.1.5", "2.1.6a",
                         "2.1.6b", "2.2.1", "2.2.2"}) {
    e.rows.push_back(Row(id, "N/A", "<nil>", "N/A (wired)"));
  }
  auto zero_or = [](const std::string& v, const std::string& zero) {
    return v == zero ? Row("", "PARTIAL", v, "got zero/default value")
                     : Row("", "OK", v);
  };
  RowWant s = zero_or(std::to_string(speed), "0"),
          d = zero_or(duplex, "unknown"), m = zero_or(std::to_string(mtu), "0");
  s.id = "2.1.7", d.id = "2.1.8", m.id = "2.1.9";
  Append(e.rows, {s, d, m});
}

struct WiFiLink {
  std::string iface, ssid, bssid;
  int channel, rssi, noise, tx, rx;
};

// A WiFi link: the wired rows are N/A, the WiFi rows carry the link.
void WiFi(Expectation& e, const WiFiLink& w) {
  Json snr = (w.rssi != 0 && w.noise != 0) ? Json(w.rssi - w.noise) : Json();
  Append(e.report, {{"connection_type", Want::Eq("wifi")},
                    {"connection_iface", Want::Eq(w.iface)},
                    {"wifi_ssid", Want::Eq(w.ssid)},
                    {"wifi_bssid", Want::Eq(w.bssid)},
                    {"wifi_channel", Want::Eq(w.channel)},
                    {"wifi_rssi", Want::Eq(w.rssi)},
                    {"wifi_noise", Want::Eq(w.noise)},
                    {"wifi_snr", Want::Eq(snr)},
                    {"wifi_tx_rate", Want::Eq(w.tx)},
                    {"wifi_rx_rate", Want::Eq(w.rx)},
                    {"wired_link_speed", Want::Null()},
                    {"wired_duplex", Want::Null()},
                    {"wired_mtu", Want::Null()},
                    {"wifi_roaming_events", Want::Eq(0)},
                    {"wifi_disconnect_events", Want::Eq(0)}});
  const std::string no_noise =
      "iw link has no noise floor " + kEm + " expected 0";
  Append(e.rows,
         {Row("2.1.0", "OK", "wifi"), Row("2.1.1", "OK", w.ssid),
          Row("2.1.2", "OK", w.bssid),
          Row("2.1.3", "OK", std::to_string(w.channel)),
          Row("2.1.4", "OK", std::to_string(w.rssi)),
          snr.is_null()
              ? Row("2.1.5", "MISSING", "<nil>", no_noise)
              : Row("2.1.5", "OK", std::to_string(w.rssi - w.noise), no_noise),
          Row("2.1.6a", "OK", std::to_string(w.tx)),
          Row("2.1.6b", "OK", std::to_string(w.rx)),
          Row("2.1.7", "N/A", "<nil>", "N/A (wifi)"),
          Row("2.1.8", "N/A", "<nil>", "N/A (wifi)"),
          Row("2.1.9", "N/A", "<nil>", "N/A (wifi)"),
          Row("2.2.1", "OK", "0", "0 expected on first run"),
          Row("2.2.2", "OK", "0", "0 expected on first run")});
  e.forbidden_msgs.push_back("Unable to get WiFi info");
}

// The lab gateway: its address and MAC, reached by ping (or by the TCP probe
// when ping goes unanswered: loss 0 either way).
void Gateway(Expectation& e) {
  Append(e.report, {{"gateway_address", Want::Eq(kGateway)},
                    {"gateway_mac", Want::Eq(kGatewayMAC)},
                    {"gateway_latency_ms", Want::Positive()},
                    {"gateway_packet_loss_pct", Want::Eq(0)},
                    {"gateway_arp_changes", Want::Eq(0)},
                    {"local_interface_up", Want::Eq(true)},
                    {"local_interface_flaps", Want::Eq(0)}});
  Append(e.rows,
         {Row("2.3.1", "OK", kGateway), RowNum("2.3.2", Want::Positive()),
          Row("2.3.3", "OK", "0"), Row("2.3.x", "OK", kGatewayMAC),
          Row("2.4.3a", "OK", "true")});
  e.forbidden_msgs.push_back("Unable to get default gateway interface");
}

// The resolver of /etc/resolv.conf (the gateway), answering or silent.
void Resolver(Expectation& e, bool answers) {
  e.report.push_back({"local_dns_resolver", Want::Eq(kGateway)});
  e.report.push_back({"local_dns_resolution_ms",
                      answers ? Want::NonNegative() : Want::Null()});
  e.rows.push_back(Row("2.4.2a", "OK", kGateway));
  e.rows.push_back(answers ? RowNum("2.4.2b", Want::NonNegative())
                           : Row("2.4.2b", "MISSING", "<nil>"));
  e.dns_prefix = answers ? "query " : "dropped ";
  e.min_dns_lines = 2;  // one lookup per snapshot
}

// Power: source, battery level (nullopt: no battery key), charging, profile.
void Power(Expectation& e, const std::string& source,
           std::optional<int> battery, bool charging,
           const std::string& profile) {
  Append(e.report,
         {{"power_source", Want::Eq(source)},
          {"power_battery_pct", battery ? Want::Eq(*battery) : Want::Null()},
          {"power_is_charging", Want::Eq(charging)},
          {"power_profile", Want::Eq(profile)}});
  e.rows.push_back(Row("1.6a", "OK", source));
  e.rows.push_back(
      battery ? Row("1.6b", "OK", std::to_string(*battery))
              : Row("1.6b", "OK", "<nil>", "no battery (desktop/server)"));
  e.rows.push_back(profile.empty() || profile == "unknown"
                       ? Row("1.6c", "MISSING", profile)
                       : Row("1.6c", "OK", profile));
}

Expectation Base(const std::string& iface) {
  Expectation e;
  e.hostname = kHost;
  e.iface = iface;
  e.rows = FirstRunCounterRows();
  e.logs = {{"INFO", "Default interface: " + iface, {{"service", "stats"}}}};
  return e;
}

// ---- The scenarios
// -------------------------------------------------------------

}  // namespace

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> all;
  {
    Expectation e = Base("eth0");
    Wired(e, "eth0", 1000, "full", 1500);
    Gateway(e);
    Resolver(e, true);
    Power(e, "ac", 80, true, "balanced");
    all.push_back({"wired-mains-charging", e});
  }
  {
    // iw link and station dump both answer; the station's figures win.
    Expectation e = Base("wlan0");
    WiFi(e, {.iface = "wlan0",
             .ssid = "HomeNet-5G",
             .bssid = "3c:84:6a:12:ab:cd",
             .channel = 36,
             .rssi = -54,
             .noise = 0,
             .tx = 866,
             .rx = 650});
    Gateway(e);
    Resolver(e, true);
    Power(e, "battery", 55, false, "power-saver");
    all.push_back({"wifi-battery", e});
  }
  {
    // iw is missing: iwconfig gives the link, with a noise level.
    Expectation e = Base("wlan0");
    WiFi(e, {.iface = "wlan0",
             .ssid = "CafeGuest",
             .bssid = "A4:2B:B0:11:22:33",
             .channel = 6,
             .rssi = -52,
             .noise = -95,
             .tx = 72,
             .rx = 72});
    Gateway(e);
    Resolver(e, true);
    Power(e, "ac", 100, false, "balanced");
    all.push_back({"wifi-iwconfig-mains", e});
  }
  {
    // Only loopback: no default interface, no gateway; the resolver named in
    // resolv.conf cannot be reached.
    Expectation e = Base("");
    Wired(e, "", 0, "unknown", 0);
    Append(e.report, {{"gateway_address", Want::Eq("")},
                      {"gateway_mac", Want::Eq("")},
                      {"gateway_latency_ms", Want::Null()},
                      {"gateway_packet_loss_pct", Want::Null()},
                      {"gateway_arp_changes", Want::Eq(0)},
                      {"local_dns_resolver", Want::Eq(kGateway)},
                      {"local_dns_resolution_ms", Want::Null()},
                      {"local_interface_up", Want::Eq(false)},
                      {"local_interface_flaps", Want::Eq(0)}});
    Append(e.rows,
           {Row("2.3.1", "MISSING", ""), Row("2.3.2", "MISSING", "<nil>"),
            Row("2.3.3", "MISSING", "<nil>"), Row("2.3.x", "MISSING", ""),
            Row("2.4.2a", "OK", kGateway), Row("2.4.2b", "MISSING", "<nil>"),
            Row("2.4.3a", "OK", "false")});
    e.logs.push_back({"WARN",
                      "Unable to get default gateway interface",
                      {{"service", "stats"}, {"error", nullptr}}});
    Power(e, "ac", std::nullopt, false, "virtual-guest");
    all.push_back({"no-network", e});
  }
  {
    // Ping goes unanswered; the TCP probe's refusal on port 80 proves the
    // gateway reachable: loss 0 and the probe's time as latency.
    Expectation e = Base("eth0");
    Wired(e, "eth0", 100, "half", 1500);
    Gateway(e);
    Resolver(e, true);
    Power(e, "ac", std::nullopt, false, "schedutil");
    all.push_back({"ping-ignored-port80-refuses", e});
  }
  {
    // The resolver reads the queries and never answers; no power supply and
    // no profile source at all.
    Expectation e = Base("eth0");
    Wired(e, "eth0", 2500, "full", 1500);
    Gateway(e);
    Resolver(e, false);
    Power(e, "ac", std::nullopt, false, "unknown");
    all.push_back({"dns-silent", e});
  }
  {
    // iw link names the network with bytes that are not UTF-8, the station
    // dump floods its output, powerprofilesctl prints binary garbage: the
    // report stays valid JSON, with U+FFFD for each byte that is not UTF-8,
    // and the link query's figures stand.
    Expectation e = Base("wlan0");
    WiFi(e, {.iface = "wlan0",
             .ssid = "caf\uFFFD <&>\x01\uFFFD",
             .bssid = "3c:84:6a:12:ab:cd",
             .channel = 36,
             .rssi = -52,
             .noise = 0,
             .tx = 780,
             .rx = 585});
    Gateway(e);
    Resolver(e, true);
    Power(e, "battery", 42, false,
          std::string("\uFFFD\uFFFDbal") + '\0' + "anced\x1b[31m");
    all.push_back({"wifi-bad-output", e});
  }
  return all;
}

}  // namespace lumor::e2e
