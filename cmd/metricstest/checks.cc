#include "cmd/metricstest/checks.h"

#include <algorithm>
#include <array>
#include <string>

#include "internal/stats/artifact_keys.h"
#include "pkg/base/format.h"

namespace lumor::metricstest {

// Literals as views with their length known when the program is built
// (a view made from a character pointer measures it with strlen).
using namespace std::string_view_literals;

namespace {

constexpr std::string_view kNil = "<nil>";

// A result with its texts; every text but the value is one of the list's
// own.
result Row(std::string_view id, std::string_view metric,
           std::string_view status, std::string value, std::string_view note) {
  return {std::string(id), std::string(metric), std::string(status),
          std::move(value), std::string(note)};
}

// A rate is legitimately 0 on an idle machine: always "OK".
result rateRow(std::string_view id, std::string_view metric,
               std::uint64_t value) {
  return Row(id, metric, "OK"sv, std::to_string(value), "0 possible if idle"sv);
}

// Whether a descriptive entry is there at all. An absent key is an empty
// text here, not "<nil>".
result presenceRow(std::string_view id, std::string_view metric,
                   const base::ArtifactMap& m, const stats::ArtifactName& key,
                   bool unknown_is_missing) {
  std::string text = stats::EntryText(m, key);
  bool missing = text.empty() || text == kNil ||
                 (unknown_is_missing && text == "unknown"sv);
  return Row(id, metric, missing ? "MISSING"sv : "OK"sv, std::move(text), ""sv);
}

// The integer rule of checkUint and checkInt.
template <class Integer>
result nonZeroRow(std::string_view id, std::string_view metric, Integer value) {
  if (value == 0) return Row(id, metric, "MISSING"sv, "0", "got zero"sv);
  return Row(id, metric, "OK"sv, std::to_string(value), ""sv);
}

}  // namespace

ConnectionKind KindOf(std::string_view connection_type) {
  if (connection_type == stats::kConnectionWiFi) return ConnectionKind::kWiFi;
  if (connection_type == stats::kConnectionWired) return ConnectionKind::kWired;
  return ConnectionKind::kNeither;
}

result check(std::string_view id, std::string_view metric,
             const base::Value& value, std::string_view zero, bool applicable,
             std::string_view note) {
  std::string text = base::DefaultText(value);
  std::string_view status = "OK"sv;
  if (!applicable) {
    status = "N/A"sv;
  } else if (std::holds_alternative<std::monostate>(value) || text.empty() ||
             text == kNil) {
    status = "MISSING"sv;
  } else if (!zero.empty() && text == zero) {
    status = "PARTIAL"sv;
    if (note.empty()) note = "got zero/default value"sv;
  }
  return Row(id, metric, status, std::move(text), note);
}

result checkFloat(std::string_view id, std::string_view metric, double value,
                  double error_value) {
  if (value == error_value)
    return Row(id, metric, "ERROR"sv, base::TwoDecimalText(value),
               "got error value"sv);
  return Row(id, metric, "OK"sv, base::TwoDecimalText(value), ""sv);
}

result checkUint(std::string_view id, std::string_view metric,
                 std::uint64_t value) {
  return nonZeroRow(id, metric, value);
}

result checkInt(std::string_view id, std::string_view metric,
                base::Word value) {
  return nonZeroRow(id, metric, value);
}

result checkPowerPct(std::string_view id, std::string_view metric,
                     const base::Value& value) {
  std::string_view status = "OK"sv;
  std::string_view note;
  if (std::holds_alternative<std::monostate>(value)) {
    note = "no battery (desktop/server)"sv;
  } else if (const double* d = std::get_if<double>(&value)) {
    if (*d < 0) note = "no battery"sv;
  } else {
    status = "ERROR"sv;
    note = "unexpected type"sv;
  }
  return Row(id, metric, status, base::DefaultText(value), note);
}

namespace {

// The links a row of the map's list applies to.
enum class Link { kAny, kConnected, kWiFi, kWired };

// A row that applies the general rule to one entry of the map. A WiFi row on
// a wired link carries the note "N/A (wired)" instead of its own, a wired row
// on a WiFi link "N/A (wifi)"; on neither kind of link both keep their own.
struct MapCheck {
  std::string_view id;
  std::string_view metric;
  const stats::ArtifactName& key;
  std::string_view zero;
  Link link;
  std::string_view note;
};

using K = stats::ArtifactKeys;
constexpr std::string_view kFirstRun = "0 expected on first run";

// The connection and LAN rows, in list order after the system rows.
constexpr MapCheck kLinkChecks[] = {
    {"2.1.0", "WiFi vs wired detection", K::kConnectionType, "",
     Link::kConnected, ""},
    {"2.1.1", "WiFi \xe2\x80\x94 SSID", K::kWifiSSID, "", Link::kWiFi, ""},
    {"2.1.2", "WiFi \xe2\x80\x94 BSSID", K::kWifiBSSID, "", Link::kWiFi, ""},
    {"2.1.3", "WiFi \xe2\x80\x94 channel", K::kWifiChannel, "0", Link::kWiFi,
     ""},
    {"2.1.4", "WiFi \xe2\x80\x94 RSSI", K::kWifiRSSI, "0", Link::kWiFi, ""},
    {"2.1.5", "WiFi \xe2\x80\x94 SNR", K::kWifiSNR, "0", Link::kWiFi,
     "iw link has no noise floor \xe2\x80\x94 expected 0"},
    {"2.1.6a", "WiFi \xe2\x80\x94 Tx rate", K::kWifiTxRate, "0", Link::kWiFi,
     ""},
    {"2.1.6b", "WiFi \xe2\x80\x94 Rx rate", K::kWifiRxRate, "0", Link::kWiFi,
     ""},
    {"2.1.7", "Wired \xe2\x80\x94 link speed", K::kWiredLinkSpeed, "0",
     Link::kWired, ""},
    {"2.1.8", "Wired \xe2\x80\x94 duplex", K::kWiredDuplex, "unknown",
     Link::kWired, ""},
    {"2.1.9", "Wired \xe2\x80\x94 MTU", K::kWiredMTU, "0", Link::kWired, ""},
    {"2.2.1", "Roaming events", K::kWifiRoamingEvents, "", Link::kWiFi,
     kFirstRun},
    {"2.2.2", "Disconnect events", K::kWifiDisconnectEvents, "", Link::kWiFi,
     kFirstRun},
    {"2.3.1", "Gateway address", K::kGatewayAddress, "", Link::kAny, ""},
    {"2.3.2", "Gateway latency", K::kGatewayLatencyMs, "-1", Link::kAny, ""},
    {"2.3.3", "Gateway packet loss", K::kGatewayPacketLossPct, "", Link::kAny,
     ""},
    {"2.3.4", "Gateway ARP changes", K::kGatewayARPChanges, "", Link::kAny,
     kFirstRun},
    {"2.3.x", "Gateway MAC", K::kGatewayMAC, "", Link::kAny, ""},
    {"2.4.2a", "DNS resolver", K::kLocalDNSResolver, "", Link::kAny, ""},
    {"2.4.2b", "DNS resolution time", K::kLocalDNSResolutionMs, "-1",
     Link::kAny, ""},
    {"2.4.3a", "Interface up", K::kLocalInterfaceUp, "", Link::kAny, ""},
    {"2.4.3b", "Interface flaps", K::kLocalInterfaceFlaps, "", Link::kAny,
     kFirstRun},
};

// The link rows' map keys in ascending order, and for each its row, so that
// RunChecks finds all their entries in one pass over the map.
constexpr size_t kLinkCount = std::size(kLinkChecks);
struct LinkKeys {
  std::array<std::string_view, kLinkCount> keys;
  std::array<size_t, kLinkCount> rows;
};
constexpr LinkKeys kLinkKeys = [] {
  LinkKeys out{};
  for (size_t i = 0; i < kLinkCount; ++i) out.rows[i] = i;
  std::sort(out.rows.begin(), out.rows.end(), [](size_t a, size_t b) {
    return kLinkChecks[a].key.name() < kLinkChecks[b].key.name();
  });
  for (size_t i = 0; i < kLinkCount; ++i)
    out.keys[i] = kLinkChecks[out.rows[i]].key.name();
  return out;
}();

// A link row over the map's entry under its key (none when absent).
result checkLink(const MapCheck& c, const base::Value* entry,
                 ConnectionKind kind) {
  const bool wifi = kind == ConnectionKind::kWiFi;
  const bool wired = kind == ConnectionKind::kWired;
  bool applicable = true;
  std::string_view note = c.note;
  switch (c.link) {
    case Link::kAny:
      break;
    case Link::kConnected:
      applicable = wifi || wired;
      break;
    case Link::kWiFi:
      applicable = wifi;
      if (wired) note = "N/A (wired)"sv;
      break;
    case Link::kWired:
      applicable = wired;
      if (wifi) note = "N/A (wifi)"sv;
      break;
  }
  static constexpr base::Value kNone;
  return check(c.id, c.metric, entry ? *entry : kNone, c.zero, applicable,
               note);
}

}  // namespace

std::vector<result> RunChecks(const stats::Stats& s, const base::ArtifactMap& m,
                              ConnectionKind kind) {
  auto get = [&m](const stats::ArtifactName& key) -> const base::Value& {
    return stats::Entry(m, key);
  };
  const double mem_used_pct = stats::ValueOr(m, K::kSystemMemUsed, 0.0);

  std::vector<result> r;
  r.reserve(kCheckCount);
  r.push_back(checkFloat("1.1a"sv, "System CPU usage (%)"sv, s.SysCPU, -1));
  r.push_back(checkFloat("1.1b"sv, "Process CPU usage (%)"sv, s.ProcCPU, -1));
  r.push_back(checkUint("1.2a"sv, "Process memory (bytes)"sv, s.ProcMemUsed));
  r.push_back(check("1.2b"sv, "Process memory (%)"sv,
                    get(K::kProcessMemPercent), "0"sv, true, ""sv));
  r.push_back(
      checkUint("1.3a"sv, "System memory total (bytes)"sv, s.SysMemTotal));
  r.push_back(
      checkFloat("1.3b"sv, "System memory used (%)"sv, mem_used_pct, 0));
  r.push_back(
      checkUint("1.3c"sv, "System memory used (bytes)"sv, s.SysMemUsed));
  r.push_back(rateRow("1.4a"sv, "Network recv (bps)"sv, s.SysNetRecv));
  r.push_back(rateRow("1.4b"sv, "Network sent (bps)"sv, s.SysNetSent));
  r.push_back(rateRow("1.5a"sv, "Disk read (B/s)"sv, s.SysDiskRead));
  r.push_back(rateRow("1.5b"sv, "Disk write (B/s)"sv, s.SysDiskWrite));
  r.push_back(
      presenceRow("1.6a"sv, "Power source"sv, m, K::kPowerSource, false));
  r.push_back(checkPowerPct("1.6b"sv, "Battery percentage"sv,
                            get(K::kPowerBatteryPct)));
  r.push_back(
      presenceRow("1.6c"sv, "Power profile"sv, m, K::kPowerProfile, true));
  r.push_back(checkInt("1.xa"sv, "Goroutines"sv, s.ProcGoroutines));
  r.push_back(checkInt("1.xb"sv, "Heap objects"sv, s.ProcObjects));
  std::array<const base::Value*, kLinkCount> found;
  stats::FindAscending(m, kLinkKeys.keys, found);
  std::array<const base::Value*, kLinkCount> entries;
  for (size_t i = 0; i < kLinkCount; ++i) entries[kLinkKeys.rows[i]] = found[i];
  for (size_t i = 0; i < kLinkCount; ++i)
    r.push_back(checkLink(kLinkChecks[i], entries[i], kind));
  return r;
}

}  // namespace lumor::metricstest
