#include "cmd/metricstest/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "internal/stats/artifact_keys.h"
#include "pkg/base/format.h"
#include "pkg/base/json.h"

namespace lumor::metricstest {

// Flooring rounds toward the past on both sides of 1970: 05:06:07.900 gives 05:06:07, and half a
// second before the epoch gives 23:59:59 of the previous day, where truncation would give
// 00:00:00.
std::string FormatTimeRFC3339(std::chrono::system_clock::time_point t) {
  std::string out;
  base::AppendDateTime(
      out,
      std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(),
      ':');
  out.push_back('Z');
  return out;
}

namespace {

// What the members are filled from besides the map: the closed record and
// the command's own texts (moved into the report).
struct Sources {
  const stats::Stats& record;
  std::string os, arch, hostname, time;
};

// One member of the report: its JSON key (quoted, as base::JsonKey holds
// it), the map key it is filled from (empty for none), how it is filled
// (given the map's entry under that key, null when absent) and how it is
// written. The table below is the one place that lists the members.
struct Member {
  base::JsonKeyView key;
  std::string_view map_key;
  // Null for "results", which the checks fill.
  void (*fill)(report& r, Sources& in, const base::Value* entry);
  void (*write)(base::JsonWriter& w, const report& r);
};

void Put(base::JsonWriter& w, const std::string& v) { w.String(v); }
void Put(base::JsonWriter& w, double v) { w.Double(v); }
void Put(base::JsonWriter& w, std::uint64_t v) { w.Uint(v); }
void Put(base::JsonWriter& w, const base::Value& v) { w.Value(v); }
template <class T>
requires std::is_integral_v<T> && std::is_signed_v<T>
void Put(base::JsonWriter& w, T v) { w.Int(v); }
void Put(base::JsonWriter& w, const std::vector<result>& results) {
  static constexpr base::JsonKey kId("id");
  static constexpr base::JsonKey kMetric("metric");
  static constexpr base::JsonKey kStatus("status");
  static constexpr base::JsonKey kValue("value");
  static constexpr base::JsonKey kNote("note");
  w.BeginArray();
  for (const result& res : results) {
    w.BeginObject();
    w.Key(kId).String(res.ID);
    w.Key(kMetric).String(res.Metric);
    w.Key(kStatus).String(res.Status);
    w.Key(kValue).String(res.Value);
    if (!res.Note.empty()) w.Key(kNote).String(res.Note);
    w.EndObject();
  }
  w.EndArray();
}

// Field is a pointer to member fixed at compile time, so each instantiation is a plain function
// whose address fits Member::write.
template <auto Field>
void Write(base::JsonWriter& w, const report& r) {
  Put(w, r.*Field);
}

// A text the command passes in (system name, host name, time).
template <auto Field, auto Text, base::JsonKey Key>
constexpr Member Given() {
  return {Key,
          {},
          [](report& r, Sources& in, const base::Value*) {
            r.*Field = std::move(in.*Text);
          },
          Write<Field>};
}

// A field of the closed record; a duration as its count of nanoseconds.
template <auto Field, auto RecordField, base::JsonKey Key>
constexpr Member Record() {
  return {Key,
          {},
          [](report& r, Sources& in, const base::Value*) {
            const auto& v = in.record.*RecordField;
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>,
                                         stats::Duration>) {
              r.*Field = static_cast<std::int64_t>(v.count());
            } else {
              r.*Field = v;
            }
          },
          Write<Field>};
}

// A map key as the report's JSON key.
template <const auto& Key>
inline constexpr base::JsonKey<Key.name().size()> kMapKey{Key.name()};

// The map's entry under `Key`, with its type; none when absent. The
// member's JSON key is the map key.
template <auto Field, const auto& Key>
constexpr Member MapEntry() {
  return {kMapKey<Key>, Key.name(),
          [](report& r, Sources&, const base::Value* entry) {
            if (entry) r.*Field = *entry;
          },
          Write<Field>};
}

// The default text of the map's entry under `Key`; empty when absent.
template <auto Field, const auto& Key>
constexpr Member MapText() {
  return {kMapKey<Key>, Key.name(),
          [](report& r, Sources&, const base::Value* entry) {
            if (entry) r.*Field = base::DefaultText(*entry);
          },
          Write<Field>};
}

using R = report;
using S = stats::Stats;
using K = stats::ArtifactKeys;

// The map's system memory share when it holds a double, else 0.
constexpr base::JsonKey kSystemMemUsedPctKey("system_mem_used_pct");
constexpr Member kSystemMemUsedPct = {
    kSystemMemUsedPctKey, K::kSystemMemUsed.name(),
    [](report& r, Sources&, const base::Value* entry) {
      if (const double* d = std::get_if<double>(entry)) r.SystemMemUsedPct = *d;
    },
    Write<&report::SystemMemUsedPct>};

constexpr base::JsonKey kResultsKey("results");

constexpr Member kMembers[] = {
    Given<&R::OS, &Sources::os, "os">(),
    Given<&R::Arch, &Sources::arch, "arch">(),
    Given<&R::Hostname, &Sources::hostname, "hostname">(),
    Given<&R::Time, &Sources::time, "time">(),
    Record<&R::ProcessCPU, &S::ProcCPU, "process_cpu_busy">(),
    Record<&R::SystemCPU, &S::SysCPU, "system_cpu_busy">(),
    Record<&R::ProcessMemRSS, &S::ProcMemUsed, "process_mem_rss">(),
    MapEntry<&R::ProcessMemPct, K::kProcessMemPercent>(),
    kSystemMemUsedPct,
    Record<&R::SystemMemUsedBytes, &S::SysMemUsed, "system_mem_used_bytes">(),
    Record<&R::SystemMemTotal, &S::SysMemTotal, "system_mem_total_bytes">(),
    Record<&R::SystemNetRecv, &S::SysNetRecv, "system_net_recv">(),
    Record<&R::SystemNetSent, &S::SysNetSent, "system_net_sent">(),
    Record<&R::SystemDiskRead, &S::SysDiskRead, "system_disk_read">(),
    Record<&R::SystemDiskWrite, &S::SysDiskWrite, "system_disk_write">(),
    MapEntry<&R::PowerSource, K::kPowerSource>(),
    MapEntry<&R::PowerBatteryPct, K::kPowerBatteryPct>(),
    MapEntry<&R::PowerIsCharging, K::kPowerIsCharging>(),
    MapEntry<&R::PowerProfile, K::kPowerProfile>(),
    Record<&R::ProcGoroutines, &S::ProcGoroutines, "proc_goroutines">(),
    Record<&R::ProcObjects, &S::ProcObjects, "proc_objects">(),
    Record<&R::ProcUptime, &S::ProcUptime, "proc_uptime_ns">(),
    MapText<&R::ConnectionType, K::kConnectionType>(),
    MapText<&R::ConnectionIface, K::kConnectionIface>(),
    MapEntry<&R::WifiSSID, K::kWifiSSID>(),
    MapEntry<&R::WifiBSSID, K::kWifiBSSID>(),
    MapEntry<&R::WifiChannel, K::kWifiChannel>(),
    MapEntry<&R::WifiRSSI, K::kWifiRSSI>(),
    MapEntry<&R::WifiNoise, K::kWifiNoise>(),
    MapEntry<&R::WifiSNR, K::kWifiSNR>(),
    MapEntry<&R::WifiTxRate, K::kWifiTxRate>(),
    MapEntry<&R::WifiRxRate, K::kWifiRxRate>(),
    MapEntry<&R::WiredLinkSpeed, K::kWiredLinkSpeed>(),
    MapEntry<&R::WiredDuplex, K::kWiredDuplex>(),
    MapEntry<&R::WiredMTU, K::kWiredMTU>(),
    MapEntry<&R::WifiRoamingEvents, K::kWifiRoamingEvents>(),
    MapEntry<&R::WifiDisconnectEvents, K::kWifiDisconnectEvents>(),
    MapEntry<&R::GatewayAddress, K::kGatewayAddress>(),
    MapEntry<&R::GatewayMAC, K::kGatewayMAC>(),
    MapEntry<&R::GatewayLatencyMs, K::kGatewayLatencyMs>(),
    MapEntry<&R::GatewayPacketLossPct, K::kGatewayPacketLossPct>(),
    MapEntry<&R::GatewayARPChanges, K::kGatewayARPChanges>(),
    MapEntry<&R::LocalDNSResolver, K::kLocalDNSResolver>(),
    MapEntry<&R::LocalDNSResolutionMs, K::kLocalDNSResolutionMs>(),
    MapEntry<&R::LocalInterfaceUp, K::kLocalInterfaceUp>(),
    MapEntry<&R::LocalInterfaceFlaps, K::kLocalInterfaceFlaps>(),
    {kResultsKey, {}, nullptr, Write<&R::Results>},
};

// The members filled from the map, in the order of their map keys, so that
// BuildReport finds all their entries in one pass over the map.
constexpr size_t kMapMemberCount = [] {
  size_t n = 0;
  for (const Member& member : kMembers) n += !member.map_key.empty();
  return n;
}();
struct MapMembers {
  std::array<std::string_view, kMapMemberCount> keys;
  std::array<const Member*, kMapMemberCount> members;
};
constexpr MapMembers kMapMembers = [] {
  MapMembers out{};
  size_t n = 0;
  for (const Member& member : kMembers) {
    if (!member.map_key.empty()) out.members[n++] = &member;
  }
  std::sort(
      out.members.begin(), out.members.end(),
      [](const Member* a, const Member* b) { return a->map_key < b->map_key; });
  for (size_t i = 0; i < n; ++i) out.keys[i] = out.members[i]->map_key;
  return out;
}();

}  // namespace

report BuildReport(const stats::Stats& s, const base::ArtifactMap& m,
                   std::string os, std::string arch, std::string hostname,
                   std::string time) {
  Sources in{s, std::move(os), std::move(arch), std::move(hostname),
             std::move(time)};
  report r;
  for (const Member& member : kMembers) {
    if (member.fill && member.map_key.empty()) member.fill(r, in, nullptr);
  }
  std::array<const base::Value*, kMapMemberCount> entries;
  stats::FindAscending(m, kMapMembers.keys, entries);
  for (size_t i = 0; i < kMapMemberCount; ++i)
    kMapMembers.members[i]->fill(r, in, entries[i]);
  return r;
}

base::Result<std::string> EncodeReport(const report& r) {
  base::JsonWriter w(2);
  // About 1.3 KB of members and 140 bytes a result; longer texts grow it.
  w.Reserve(1536 + 160 * r.Results.size());
  w.BeginObject();
  for (const Member& member : kMembers) {
    w.Key(member.key);
    member.write(w, r);
  }
  w.EndObject();
  base::Result<std::string> out = w.Finish();
  if (out) out->push_back('\n');
  return out;
}

}  // namespace lumor::metricstest
