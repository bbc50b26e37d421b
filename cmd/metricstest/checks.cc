#include "cmd/metricstest/checks.h"

#include <string>

#include "internal/stats/artifact_keys.h"
#include "pkg/base/format.h"

namespace lumor::metricstest {

namespace {

constexpr const char* kNil = "<nil>";

// A rate is legitimately 0 on an idle machine: always "OK".
result rateRow(std::string id, std::string metric, std::uint64_t value) {
  return {std::move(id), std::move(metric), "OK", std::to_string(value),
          "0 possible if idle"};
}

// Whether a descriptive entry is there at all. An absent key is an empty
// text here, not "<nil>".
result presenceRow(std::string id, std::string metric,
                   const base::ArtifactMap& m, const stats::ArtifactName& key,
                   bool unknown_is_missing) {
  const base::Value* v = stats::Find(m, key);
  std::string text = v == nullptr ? std::string() : base::DefaultText(*v);
  bool missing =
      text.empty() || text == kNil || (unknown_is_missing && text == "unknown");
  return {std::move(id), std::move(metric), missing ? "MISSING" : "OK",
          std::move(text), ""};
}

}  // namespace

ConnectionKind KindOf(std::string_view connection_type) {
  if (connection_type == stats::kConnectionWiFi) return ConnectionKind::kWiFi;
  if (connection_type == stats::kConnectionWired) return ConnectionKind::kWired;
  return ConnectionKind::kNeither;
}

result check(std::string id, std::string metric, const base::Value& value,
             std::string_view zero, bool applicable, std::string note) {
  result r{std::move(id), std::move(metric), "", base::DefaultText(value), ""};
  if (!applicable) {
    r.Status = "N/A";
    r.Note = std::move(note);
  } else if (std::holds_alternative<std::monostate>(value) || r.Value.empty() ||
             r.Value == kNil) {
    r.Status = "MISSING";
    r.Note = std::move(note);
  } else if (!zero.empty() && r.Value == zero) {
    r.Status = "PARTIAL";
    r.Note = note.empty() ? "got zero/default value" : std::move(note);
  } else {
    r.Status = "OK";
    r.Note = std::move(note);
  }
  return r;
}

result checkFloat(std::string id, std::string metric, double value,
                  double error_value) {
  if (value == error_value) {
    return {std::move(id), std::move(metric), "ERROR",
            base::TwoDecimalText(value), "got error value"};
  }
  return {std::move(id), std::move(metric), "OK", base::TwoDecimalText(value),
          ""};
}

result checkUint(std::string id, std::string metric, std::uint64_t value) {
  if (value == 0)
    return {std::move(id), std::move(metric), "MISSING", "0", "got zero"};
  return {std::move(id), std::move(metric), "OK", std::to_string(value), ""};
}

result checkInt(std::string id, std::string metric, base::Word value) {
  if (value == 0)
    return {std::move(id), std::move(metric), "MISSING", "0", "got zero"};
  return {std::move(id), std::move(metric), "OK", std::to_string(value), ""};
}

result checkPowerPct(std::string id, std::string metric,
                     const base::Value& value) {
  result r{std::move(id), std::move(metric), "OK", base::DefaultText(value),
           ""};
  if (std::holds_alternative<std::monostate>(value)) {
    r.Note = "no battery (desktop/server)";
  } else if (const double* d = std::get_if<double>(&value)) {
    if (*d < 0) r.Note = "no battery";
  } else {
    r.Status = "ERROR";
    r.Note = "unexpected type";
  }
  return r;
}

std::vector<result> RunChecks(const stats::Stats& s, const base::ArtifactMap& m,
                              ConnectionKind kind) {
  const bool wifi = kind == ConnectionKind::kWiFi;
  const bool wired = kind == ConnectionKind::kWired;
  using K = stats::ArtifactKeys;
  auto get = [&m](const stats::ArtifactName& key) {
    return stats::Lookup(m, key);
  };

  // Notes that depend on the link kind.
  const std::string n1 = wired ? "N/A (wired)" : "";
  const std::string n2 =
      wired ? "N/A (wired)"
            : "iw link has no noise floor \xe2\x80\x94 expected 0";
  const std::string n3 = wifi ? "N/A (wifi)" : "";
  const std::string n4 = wired ? "N/A (wired)" : "0 expected on first run";

  base::Value mem_used = get(K::kSystemMemUsed);
  double mem_used_pct =
      std::holds_alternative<double>(mem_used) ? std::get<double>(mem_used) : 0;

  std::vector<result> r;
  r.reserve(kCheckCount);
  r.push_back(checkFloat("1.1a", "System CPU usage (%)", s.SysCPU, -1));
  r.push_back(checkFloat("1.1b", "Process CPU usage (%)", s.ProcCPU, -1));
  r.push_back(checkUint("1.2a", "Process memory (bytes)", s.ProcMemUsed));
  r.push_back(check("1.2b", "Process memory (%)", get(K::kProcessMemPercent),
                    "0", true, ""));
  r.push_back(checkUint("1.3a", "System memory total (bytes)", s.SysMemTotal));
  r.push_back(checkFloat("1.3b", "System memory used (%)", mem_used_pct, 0));
  r.push_back(checkUint("1.3c", "System memory used (bytes)", s.SysMemUsed));
  r.push_back(rateRow("1.4a", "Network recv (bps)", s.SysNetRecv));
  r.push_back(rateRow("1.4b", "Network sent (bps)", s.SysNetSent));
  r.push_back(rateRow("1.5a", "Disk read (B/s)", s.SysDiskRead));
  r.push_back(rateRow("1.5b", "Disk write (B/s)", s.SysDiskWrite));
  r.push_back(presenceRow("1.6a", "Power source", m, K::kPowerSource, false));
  r.push_back(
      checkPowerPct("1.6b", "Battery percentage", get(K::kPowerBatteryPct)));
  r.push_back(presenceRow("1.6c", "Power profile", m, K::kPowerProfile, true));
  r.push_back(checkInt("1.xa", "Goroutines", s.ProcGoroutines));
  r.push_back(checkInt("1.xb", "Heap objects", s.ProcObjects));
  r.push_back(check("2.1.0", "WiFi vs wired detection", get(K::kConnectionType),
                    "", wifi || wired, ""));
  r.push_back(check("2.1.1", "WiFi \xe2\x80\x94 SSID", get(K::kWifiSSID), "",
                    wifi, n1));
  r.push_back(check("2.1.2", "WiFi \xe2\x80\x94 BSSID", get(K::kWifiBSSID), "",
                    wifi, n1));
  r.push_back(check("2.1.3", "WiFi \xe2\x80\x94 channel", get(K::kWifiChannel),
                    "0", wifi, n1));
  r.push_back(check("2.1.4", "WiFi \xe2\x80\x94 RSSI", get(K::kWifiRSSI), "0",
                    wifi, n1));
  r.push_back(
      check("2.1.5", "WiFi \xe2\x80\x94 SNR", get(K::kWifiSNR), "0", wifi, n2));
  r.push_back(check("2.1.6a", "WiFi \xe2\x80\x94 Tx rate", get(K::kWifiTxRate),
                    "0", wifi, n1));
  r.push_back(check("2.1.6b", "WiFi \xe2\x80\x94 Rx rate", get(K::kWifiRxRate),
                    "0", wifi, n1));
  r.push_back(check("2.1.7", "Wired \xe2\x80\x94 link speed",
                    get(K::kWiredLinkSpeed), "0", wired, n3));
  r.push_back(check("2.1.8", "Wired \xe2\x80\x94 duplex", get(K::kWiredDuplex),
                    "unknown", wired, n3));
  r.push_back(check("2.1.9", "Wired \xe2\x80\x94 MTU", get(K::kWiredMTU), "0",
                    wired, n3));
  r.push_back(check("2.2.1", "Roaming events", get(K::kWifiRoamingEvents), "",
                    wifi, n4));
  r.push_back(check("2.2.2", "Disconnect events", get(K::kWifiDisconnectEvents),
                    "", wifi, n4));
  r.push_back(
      check("2.3.1", "Gateway address", get(K::kGatewayAddress), "", true, ""));
  r.push_back(check("2.3.2", "Gateway latency", get(K::kGatewayLatencyMs), "-1",
                    true, ""));
  r.push_back(check("2.3.3", "Gateway packet loss",
                    get(K::kGatewayPacketLossPct), "", true, ""));
  r.push_back(check("2.3.4", "Gateway ARP changes", get(K::kGatewayARPChanges),
                    "", true, "0 expected on first run"));
  r.push_back(check("2.3.x", "Gateway MAC", get(K::kGatewayMAC), "", true, ""));
  r.push_back(
      check("2.4.2a", "DNS resolver", get(K::kLocalDNSResolver), "", true, ""));
  r.push_back(check("2.4.2b", "DNS resolution time",
                    get(K::kLocalDNSResolutionMs), "-1", true, ""));
  r.push_back(
      check("2.4.3a", "Interface up", get(K::kLocalInterfaceUp), "", true, ""));
  r.push_back(check("2.4.3b", "Interface flaps", get(K::kLocalInterfaceFlaps),
                    "", true, "0 expected on first run"));
  return r;
}

}  // namespace lumor::metricstest
