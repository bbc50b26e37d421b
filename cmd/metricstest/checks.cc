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

// What a rule finds for one figure: the status, the value text and the
// note. Every text but the value is one of the list's or the rule's own.
struct Outcome {
  std::string_view status;
  std::string value;
  std::string_view note;
};

result Row(std::string_view id, std::string_view metric, Outcome o) {
  return {std::string(id), std::string(metric), std::string(o.status),
          std::move(o.value), std::string(o.note)};
}

// The general rule of check.
Outcome General(const base::Value& value, std::string_view zero,
                bool applicable, std::string_view note) {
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
  return {status, std::move(text), note};
}

// The rule of checkFloat.
Outcome Float(double value, double error_value) {
  if (value == error_value)
    return {"ERROR"sv, base::TwoDecimalText(value), "got error value"sv};
  return {"OK"sv, base::TwoDecimalText(value), ""sv};
}

// The integer rule of checkUint and checkInt.
template <class Integer>
Outcome NonZero(Integer value) {
  if (value == 0) return {"MISSING"sv, "0", "got zero"sv};
  return {"OK"sv, std::to_string(value), ""sv};
}

// The rule of checkPowerPct.
Outcome PowerPct(const base::Value& value) {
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
  return {status, base::DefaultText(value), note};
}

// A rate is legitimately 0 on an idle machine: always "OK".
Outcome Rate(std::uint64_t value) {
  return {"OK"sv, std::to_string(value), "0 possible if idle"sv};
}

// Whether a descriptive entry is there at all. An absent key is an empty
// text here, not "<nil>".
Outcome Presence(const base::ArtifactMap& m, const stats::ArtifactName& key,
                 bool unknown_is_missing) {
  std::string text = stats::EntryText(m, key);
  bool missing = text.empty() || text == kNil ||
                 (unknown_is_missing && text == "unknown"sv);
  return {missing ? "MISSING"sv : "OK"sv, std::move(text), ""sv};
}

}  // namespace

// The match is exact, case included. With kNeither, both the WiFi and the wired rows become "N/A".
ConnectionKind KindOf(std::string_view connection_type) {
  if (connection_type == stats::kConnectionWiFi) return ConnectionKind::kWiFi;
  if (connection_type == stats::kConnectionWired) return ConnectionKind::kWired;
  return ConnectionKind::kNeither;
}

result check(std::string_view id, std::string_view metric,
             const base::Value& value, std::string_view zero, bool applicable,
             std::string_view note) {
  return Row(id, metric, General(value, zero, applicable, note));
}

result checkFloat(std::string_view id, std::string_view metric, double value,
                  double error_value) {
  return Row(id, metric, Float(value, error_value));
}

result checkUint(std::string_view id, std::string_view metric,
                 std::uint64_t value) {
  return Row(id, metric, NonZero(value));
}

result checkInt(std::string_view id, std::string_view metric,
                base::Word value) {
  return Row(id, metric, NonZero(value));
}

result checkPowerPct(std::string_view id, std::string_view metric,
                     const base::Value& value) {
  return Row(id, metric, PowerPct(value));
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

// A link row's rule over the map's entry under its key (none when absent).
Outcome LinkRule(const MapCheck& c, const base::Value* entry,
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
  return General(entry ? *entry : kNone, c.zero, applicable, note);
}

}  // namespace

std::vector<result> RunChecks(const stats::Stats& s, const base::ArtifactMap& m,
                              ConnectionKind kind) {
  auto get = [&m](const stats::ArtifactName& key) -> const base::Value& {
    return stats::Entry(m, key);
  };
  const double mem_used_pct = stats::ValueOr(m, K::kSystemMemUsed, 0.0);

  // Each result is built in its place in the list.
  std::vector<result> r;
  r.reserve(kCheckCount);
  auto add = [&r](std::string_view id, std::string_view metric, Outcome o) {
    r.emplace_back(std::string(id), std::string(metric), std::string(o.status),
                   std::move(o.value), std::string(o.note));
  };
  add("1.1a"sv, "System CPU usage (%)"sv, Float(s.SysCPU, -1));
  add("1.1b"sv, "Process CPU usage (%)"sv, Float(s.ProcCPU, -1));
  add("1.2a"sv, "Process memory (bytes)"sv, NonZero(s.ProcMemUsed));
  add("1.2b"sv, "Process memory (%)"sv,
      General(get(K::kProcessMemPercent), "0"sv, true, ""sv));
  add("1.3a"sv, "System memory total (bytes)"sv, NonZero(s.SysMemTotal));
  add("1.3b"sv, "System memory used (%)"sv, Float(mem_used_pct, 0));
  add("1.3c"sv, "System memory used (bytes)"sv, NonZero(s.SysMemUsed));
  add("1.4a"sv, "Network recv (bps)"sv, Rate(s.SysNetRecv));
  add("1.4b"sv, "Network sent (bps)"sv, Rate(s.SysNetSent));
  add("1.5a"sv, "Disk read (B/s)"sv, Rate(s.SysDiskRead));
  add("1.5b"sv, "Disk write (B/s)"sv, Rate(s.SysDiskWrite));
  add("1.6a"sv, "Power source"sv, Presence(m, K::kPowerSource, false));
  add("1.6b"sv, "Battery percentage"sv, PowerPct(get(K::kPowerBatteryPct)));
  add("1.6c"sv, "Power profile"sv, Presence(m, K::kPowerProfile, true));
  add("1.xa"sv, "Goroutines"sv, NonZero(s.ProcGoroutines));
  add("1.xb"sv, "Heap objects"sv, NonZero(s.ProcObjects));
  std::array<const base::Value*, kLinkCount> found;
  stats::FindAscending(m, kLinkKeys.keys, found);
  std::array<const base::Value*, kLinkCount> entries;
  for (size_t i = 0; i < kLinkCount; ++i) entries[kLinkKeys.rows[i]] = found[i];
  for (size_t i = 0; i < kLinkCount; ++i) {
    const MapCheck& c = kLinkChecks[i];
    add(c.id, c.metric, LinkRule(c, entries[i], kind));
  }
  return r;
}

}  // namespace lumor::metricstest
