/*
 * Turns a closed statistics record and its artifact map into the report document and then into
 * JSON. AddMapAdditions completes the map first, because BuildReport looks many members up in it
 * by key. One constant table, kMembers, drives both later steps: BuildReport runs each entry's
 * fill function and EncodeReport runs each entry's write function, so a member's source, key and
 * position are stated once. The check results arrive between those two steps, set by the caller.
 */
#include "cmd/metricstest/report.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "pkg/base/format.h"
#include "pkg/base/json.h"

namespace lumor::metricstest {

// Existing entries under these keys are replaced. The keys must match those in kMembers letter for
// letter, since a lookup that misses yields an empty value rather than an error.
void AddMapAdditions(const stats::Stats& s, base::ArtifactMap& m) {
  if (s.Power) {
    m.insert_or_assign("power_source", std::string(s.Power->Source));
    m.insert_or_assign("power_profile", s.Power->PowerProfile);
    m.insert_or_assign("power_is_charging", s.Power->IsCharging);
  }
  if (s.Connection) {
    const stats::ConnectionInfo& c = *s.Connection;
    m.insert_or_assign("connection_type", std::string(c.Type));
    m.insert_or_assign("connection_iface", c.Interface);
    if (c.WiFi) {
      m.insert_or_assign("wifi_ssid", c.WiFi->SSID);
      m.insert_or_assign("wifi_bssid", c.WiFi->BSSID);
      // The braces give the entry the type Word whatever integer type the field has, and reject a
      // narrowing conversion at compile time.
      m.insert_or_assign("wifi_channel", base::Word{c.WiFi->Channel});
      m.insert_or_assign("wifi_noise", base::Word{c.WiFi->Noise});
    }
    if (c.Wired) {
      m.insert_or_assign("wired_link_speed",
                         base::Word{c.Wired->LinkSpeedMbps});
      m.insert_or_assign("wired_duplex", c.Wired->Duplex);
      m.insert_or_assign("wired_mtu", base::Word{c.Wired->MTU});
    }
  }
  // LAN is tested before its own optional parts, so a record without LAN is never dereferenced.
  // Gateway and Local are independent: either can be added without the other.
  if (s.LAN && s.LAN->Gateway) {
    m.insert_or_assign("gateway_address", s.LAN->Gateway->Address);
    m.insert_or_assign("gateway_mac", s.LAN->Gateway->MAC);
  }
  if (s.LAN && s.LAN->Local) {
    m.insert_or_assign("local_dns_resolver", s.LAN->Local->DNSResolver);
    m.insert_or_assign("local_interface_up", s.LAN->Local->InterfaceUp);
  }
}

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

// What the members are filled from: the closed record, the completed map and
// the command's own texts.
struct Sources {
  // The record and the map are only referenced, so they must outlive this object; BuildReport uses
  // it for no longer than its own call.
  const stats::Stats& record;
  const base::ArtifactMap& map;
  std::string os, arch, hostname, time;
};

// One member of the report: its JSON key, how it is filled and how it is
// written. The table below is the one place that lists the members.
struct Member {
  std::string_view key;
  // Null for "results", which the checks fill.
  void (*fill)(report& r, const Sources& in, std::string_view key);
  // Must be set in every entry, because EncodeReport calls it without a null test.
  void (*write)(base::JsonWriter& w, const report& r);
};

// The Put overloads choose the JSON form from the member's C++ type. The constrained template
// gives signed integers an exact match; without it, an int64_t could convert equally well to
// double or uint64_t and the call would be ambiguous.
void Put(base::JsonWriter& w, const std::string& v) { w.String(v); }
void Put(base::JsonWriter& w, double v) { w.Double(v); }
void Put(base::JsonWriter& w, std::uint64_t v) { w.Uint(v); }
void Put(base::JsonWriter& w, const base::Value& v) { w.Value(v); }
template <class T>
requires std::is_integral_v<T> && std::is_signed_v<T>
void Put(base::JsonWriter& w, T v) { w.Int(v); }
// An empty list is still written, as an empty array.
void Put(base::JsonWriter& w, const std::vector<result>& results) {
  w.BeginArray();
  for (const result& res : results) {
    w.BeginObject();
    w.Key("id").String(res.ID);
    w.Key("metric").String(res.Metric);
    w.Key("status").String(res.Status);
    w.Key("value").String(res.Value);
    if (!res.Note.empty()) w.Key("note").String(res.Note);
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
template <auto Field, auto Text>
constexpr Member Given(std::string_view key) {
  // The lambdas in these helpers capture nothing, which lets them convert to the function pointer
  // in Member and keeps the table constexpr. That is also why the key comes in as a parameter.
  return {key,
          [](report& r, const Sources& in, std::string_view) {
            r.*Field = in.*Text;
          },
          Write<Field>};
}

// A field of the closed record; a duration as its count of nanoseconds.
template <auto Field, auto RecordField>
constexpr Member Record(std::string_view key) {
  return {key,
          [](report& r, const Sources& in, std::string_view) {
            const auto& v = in.record.*RecordField;
            // decltype(v) is a reference to const, so without decay_t the comparison would never
            // match and a duration would reach the plain assignment below.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>,
                                         stats::Duration>) {
              r.*Field = static_cast<std::int64_t>(v.count());
            } else {
              r.*Field = v;
            }
          },
          Write<Field>};
}

// The map's entry under the member's own key, with its type; none when
// absent.
template <auto Field>
constexpr Member MapEntry(std::string_view key) {
  return {key,
          [](report& r, const Sources& in, std::string_view k) {
            // The same key serves for the lookup and the JSON output, so renaming it in the table
            // also changes which map entry is read. The value keeps its stored type; a map without
            // "wifi_ssid", for example, gives null.
            r.*Field = base::Lookup(in.map, k);
          },
          Write<Field>};
}

// The default text of the map's entry under the member's own key; empty when
// absent.
template <auto Field>
constexpr Member MapText(std::string_view key) {
  return {key,
          [](report& r, const Sources& in, std::string_view k) {
            // Unlike MapEntry, the result is text in every case: a map without "connection_type"
            // gives "" rather than null, and Render passes that string on to KindOf.
            auto it = in.map.find(k);
            r.*Field = it == in.map.end() ? std::string()
                                          : base::DefaultText(it->second);
          },
          Write<Field>};
}

// The map's "system_mem_used" when it holds a double, else 0.
constexpr Member kSystemMemUsedPct = {
    "system_mem_used_pct",
    [](report& r, const Sources& in, std::string_view) {
      // The map key differs from the member's own, so MapEntry would not find it. An entry of
      // another type, even an integer, also counts as 0.
      base::Value used = base::Lookup(in.map, "system_mem_used");
      r.SystemMemUsedPct =
          std::holds_alternative<double>(used) ? std::get<double>(used) : 0;
    },
    Write<&report::SystemMemUsedPct>};

using R = report;
using S = stats::Stats;

// The order here is the order of the keys in the JSON object. No fill reads a member set by
// another, so moving an entry changes only the output's layout.
constexpr Member kMembers[] = {
    Given<&R::OS, &Sources::os>("os"),
    Given<&R::Arch, &Sources::arch>("arch"),
    Given<&R::Hostname, &Sources::hostname>("hostname"),
    Given<&R::Time, &Sources::time>("time"),
    Record<&R::ProcessCPU, &S::ProcCPU>("process_cpu_busy"),
    Record<&R::SystemCPU, &S::SysCPU>("system_cpu_busy"),
    Record<&R::ProcessMemRSS, &S::ProcMemUsed>("process_mem_rss"),
    MapEntry<&R::ProcessMemPct>("process_mem_percent"),
    kSystemMemUsedPct,
    Record<&R::SystemMemUsedBytes, &S::SysMemUsed>("system_mem_used_bytes"),
    Record<&R::SystemMemTotal, &S::SysMemTotal>("system_mem_total_bytes"),
    Record<&R::SystemNetRecv, &S::SysNetRecv>("system_net_recv"),
    Record<&R::SystemNetSent, &S::SysNetSent>("system_net_sent"),
    Record<&R::SystemDiskRead, &S::SysDiskRead>("system_disk_read"),
    Record<&R::SystemDiskWrite, &S::SysDiskWrite>("system_disk_write"),
    MapEntry<&R::PowerSource>("power_source"),
    MapEntry<&R::PowerBatteryPct>("power_battery_pct"),
    MapEntry<&R::PowerIsCharging>("power_is_charging"),
    MapEntry<&R::PowerProfile>("power_profile"),
    Record<&R::ProcGoroutines, &S::ProcGoroutines>("proc_goroutines"),
    Record<&R::ProcObjects, &S::ProcObjects>("proc_objects"),
    Record<&R::ProcUptime, &S::ProcUptime>("proc_uptime_ns"),
    MapText<&R::ConnectionType>("connection_type"),
    MapText<&R::ConnectionIface>("connection_iface"),
    MapEntry<&R::WifiSSID>("wifi_ssid"),
    MapEntry<&R::WifiBSSID>("wifi_bssid"),
    MapEntry<&R::WifiChannel>("wifi_channel"),
    MapEntry<&R::WifiRSSI>("wifi_rssi"),
    MapEntry<&R::WifiNoise>("wifi_noise"),
    MapEntry<&R::WifiSNR>("wifi_snr"),
    MapEntry<&R::WifiTxRate>("wifi_tx_rate"),
    MapEntry<&R::WifiRxRate>("wifi_rx_rate"),
    MapEntry<&R::WiredLinkSpeed>("wired_link_speed"),
    MapEntry<&R::WiredDuplex>("wired_duplex"),
    MapEntry<&R::WiredMTU>("wired_mtu"),
    MapEntry<&R::WifiRoamingEvents>("wifi_roaming_events"),
    MapEntry<&R::WifiDisconnectEvents>("wifi_disconnect_events"),
    MapEntry<&R::GatewayAddress>("gateway_address"),
    MapEntry<&R::GatewayMAC>("gateway_mac"),
    MapEntry<&R::GatewayLatencyMs>("gateway_latency_ms"),
    MapEntry<&R::GatewayPacketLossPct>("gateway_packet_loss_pct"),
    MapEntry<&R::GatewayARPChanges>("gateway_arp_changes"),
    MapEntry<&R::LocalDNSResolver>("local_dns_resolver"),
    MapEntry<&R::LocalDNSResolutionMs>("local_dns_resolution_ms"),
    MapEntry<&R::LocalInterfaceUp>("local_interface_up"),
    MapEntry<&R::LocalInterfaceFlaps>("local_interface_flaps"),
    {"results", nullptr, Write<&R::Results>},
};

}  // namespace

// Expects AddMapAdditions to have run on the map. Results is left empty, since Render needs the
// finished ConnectionType to run the checks that produce it.
report BuildReport(const stats::Stats& s, const base::ArtifactMap& m,
                   std::string os, std::string arch, std::string hostname,
                   std::string time) {
  // Initialized by position: the four strings share one type, so swapping two would compile and
  // mislabel the report.
  const Sources in{s,
                   m,
                   std::move(os),
                   std::move(arch),
                   std::move(hostname),
                   std::move(time)};
  report r;
  for (const Member& member : kMembers) {
    if (member.fill) member.fill(r, in, member.key);
  }
  return r;
}

base::Result<std::string> EncodeReport(const report& r) {
  base::JsonWriter w(2);
  w.BeginObject();
  for (const Member& member : kMembers) {
    w.Key(member.key);
    member.write(w, r);
  }
  w.EndObject();
  // Checked once, after the whole document, so the partial text is dropped on failure. Render then
  // leaves its JSON absent while the table is still produced.
  if (!w.ok())
    return base::Error::New(
        "json: unsupported value: a number that is not finite");
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

}  // namespace lumor::metricstest
