#include "cmd/metricstest/report.h"

#include <cstdio>

#include "pkg/base/format.h"
#include "pkg/base/json.h"

namespace lumor::metricstest {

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
  if (s.LAN && s.LAN->Gateway) {
    m.insert_or_assign("gateway_address", s.LAN->Gateway->Address);
    m.insert_or_assign("gateway_mac", s.LAN->Gateway->MAC);
  }
  if (s.LAN && s.LAN->Local) {
    m.insert_or_assign("local_dns_resolver", s.LAN->Local->DNSResolver);
    m.insert_or_assign("local_interface_up", s.LAN->Local->InterfaceUp);
  }
}

std::string FormatTimeRFC3339(std::chrono::system_clock::time_point t) {
  // Calendar arithmetic instead of time_t, which is 32 bits on armhf.
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                        int(ymd.year()), unsigned(ymd.month()),
                        unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

report BuildReport(const stats::Stats& s, const base::ArtifactMap& m,
                   std::string os, std::string arch, std::string hostname,
                   std::string time) {
  auto get = [&m](std::string_view key) { return base::Lookup(m, key); };
  // The default text of a map entry, or empty when the key is absent.
  auto text = [&m](std::string_view key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : base::DefaultText(it->second);
  };

  report r;
  r.OS = std::move(os);
  r.Arch = std::move(arch);
  r.Hostname = std::move(hostname);
  r.Time = std::move(time);
  r.ProcessCPU = s.ProcCPU;
  r.SystemCPU = s.SysCPU;
  r.ProcessMemRSS = s.ProcMemUsed;
  r.ProcessMemPct = get("process_mem_percent");
  base::Value used = get("system_mem_used");
  r.SystemMemUsedPct =
      std::holds_alternative<double>(used) ? std::get<double>(used) : 0;
  r.SystemMemUsedBytes = s.SysMemUsed;
  r.SystemMemTotal = s.SysMemTotal;
  r.SystemNetRecv = s.SysNetRecv;
  r.SystemNetSent = s.SysNetSent;
  r.SystemDiskRead = s.SysDiskRead;
  r.SystemDiskWrite = s.SysDiskWrite;
  r.PowerSource = get("power_source");
  r.PowerBatteryPct = get("power_battery_pct");
  r.PowerIsCharging = get("power_is_charging");
  r.PowerProfile = get("power_profile");
  r.ProcGoroutines = s.ProcGoroutines;
  r.ProcObjects = s.ProcObjects;
  r.ProcUptime = static_cast<std::int64_t>(s.ProcUptime.count());
  r.ConnectionType = text("connection_type");
  r.ConnectionIface = text("connection_iface");
  r.WifiSSID = get("wifi_ssid");
  r.WifiBSSID = get("wifi_bssid");
  r.WifiChannel = get("wifi_channel");
  r.WifiRSSI = get("wifi_rssi");
  r.WifiNoise = get("wifi_noise");
  r.WifiSNR = get("wifi_snr");
  r.WifiTxRate = get("wifi_tx_rate");
  r.WifiRxRate = get("wifi_rx_rate");
  r.WiredLinkSpeed = get("wired_link_speed");
  r.WiredDuplex = get("wired_duplex");
  r.WiredMTU = get("wired_mtu");
  r.WifiRoamingEvents = get("wifi_roaming_events");
  r.WifiDisconnectEvents = get("wifi_disconnect_events");
  r.GatewayAddress = get("gateway_address");
  r.GatewayMAC = get("gateway_mac");
  r.GatewayLatencyMs = get("gateway_latency_ms");
  r.GatewayPacketLossPct = get("gateway_packet_loss_pct");
  r.GatewayARPChanges = get("gateway_arp_changes");
  r.LocalDNSResolver = get("local_dns_resolver");
  r.LocalDNSResolutionMs = get("local_dns_resolution_ms");
  r.LocalInterfaceUp = get("local_interface_up");
  r.LocalInterfaceFlaps = get("local_interface_flaps");
  return r;
}

base::Result<std::string> EncodeReport(const report& r) {
  base::JsonWriter w(2);
  w.BeginObject();
  w.Key("os").String(r.OS);
  w.Key("arch").String(r.Arch);
  w.Key("hostname").String(r.Hostname);
  w.Key("time").String(r.Time);
  w.Key("process_cpu_busy").Double(r.ProcessCPU);
  w.Key("system_cpu_busy").Double(r.SystemCPU);
  w.Key("process_mem_rss").Uint(r.ProcessMemRSS);
  w.Key("process_mem_percent").Value(r.ProcessMemPct);
  w.Key("system_mem_used_pct").Double(r.SystemMemUsedPct);
  w.Key("system_mem_used_bytes").Uint(r.SystemMemUsedBytes);
  w.Key("system_mem_total_bytes").Uint(r.SystemMemTotal);
  w.Key("system_net_recv").Uint(r.SystemNetRecv);
  w.Key("system_net_sent").Uint(r.SystemNetSent);
  w.Key("system_disk_read").Uint(r.SystemDiskRead);
  w.Key("system_disk_write").Uint(r.SystemDiskWrite);
  w.Key("power_source").Value(r.PowerSource);
  w.Key("power_battery_pct").Value(r.PowerBatteryPct);
  w.Key("power_is_charging").Value(r.PowerIsCharging);
  w.Key("power_profile").Value(r.PowerProfile);
  w.Key("proc_goroutines").Int(r.ProcGoroutines);
  w.Key("proc_objects").Int(r.ProcObjects);
  w.Key("proc_uptime_ns").Int(r.ProcUptime);
  w.Key("connection_type").String(r.ConnectionType);
  w.Key("connection_iface").String(r.ConnectionIface);
  w.Key("wifi_ssid").Value(r.WifiSSID);
  w.Key("wifi_bssid").Value(r.WifiBSSID);
  w.Key("wifi_channel").Value(r.WifiChannel);
  w.Key("wifi_rssi").Value(r.WifiRSSI);
  w.Key("wifi_noise").Value(r.WifiNoise);
  w.Key("wifi_snr").Value(r.WifiSNR);
  w.Key("wifi_tx_rate").Value(r.WifiTxRate);
  w.Key("wifi_rx_rate").Value(r.WifiRxRate);
  w.Key("wired_link_speed").Value(r.WiredLinkSpeed);
  w.Key("wired_duplex").Value(r.WiredDuplex);
  w.Key("wired_mtu").Value(r.WiredMTU);
  w.Key("wifi_roaming_events").Value(r.WifiRoamingEvents);
  w.Key("wifi_disconnect_events").Value(r.WifiDisconnectEvents);
  w.Key("gateway_address").Value(r.GatewayAddress);
  w.Key("gateway_mac").Value(r.GatewayMAC);
  w.Key("gateway_latency_ms").Value(r.GatewayLatencyMs);
  w.Key("gateway_packet_loss_pct").Value(r.GatewayPacketLossPct);
  w.Key("gateway_arp_changes").Value(r.GatewayARPChanges);
  w.Key("local_dns_resolver").Value(r.LocalDNSResolver);
  w.Key("local_dns_resolution_ms").Value(r.LocalDNSResolutionMs);
  w.Key("local_interface_up").Value(r.LocalInterfaceUp);
  w.Key("local_interface_flaps").Value(r.LocalInterfaceFlaps);
  w.Key("results").BeginArray();
  for (const result& res : r.Results) {
    w.BeginObject();
    w.Key("id").String(res.ID);
    w.Key("metric").String(res.Metric);
    w.Key("status").String(res.Status);
    w.Key("value").String(res.Value);
    if (!res.Note.empty()) w.Key("note").String(res.Note);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  if (!w.ok())
    return base::Error::New(
        "json: unsupported value: a number that is not finite");
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

}  // namespace lumor::metricstest
