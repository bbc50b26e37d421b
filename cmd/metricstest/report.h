// The self-test's output records: one `result` per check and the `report`
// document written to standard output, with the additions the command makes
// to the artifact map before reading it.
#ifndef LUMOR_CMD_METRICSTEST_REPORT_H_
#define LUMOR_CMD_METRICSTEST_REPORT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/stats/records.h"
#include "pkg/base/result.h"
#include "pkg/base/value.h"

namespace lumor::metricstest {

// One check outcome. Status is "OK", "PARTIAL", "MISSING", "N/A" or "ERROR".
struct result {
  std::string ID;      // "id"
  std::string Metric;  // "metric"
  std::string Status;  // "status"
  std::string Value;   // "value"
  std::string Note;    // "note", left out of the JSON when empty
};

// The whole output document. The JSON object has the members in this order.
// base::Value members carry the artifact map's entry (null when absent).
struct report {
  std::string OS;                        // "os"
  std::string Arch;                      // "arch"
  std::string Hostname;                  // "hostname"
  std::string Time;                      // "time", RFC 3339 UTC, whole seconds
  double ProcessCPU = 0;                 // "process_cpu_busy", not rounded
  double SystemCPU = 0;                  // "system_cpu_busy", not rounded
  std::uint64_t ProcessMemRSS = 0;       // "process_mem_rss"
  base::Value ProcessMemPct;             // "process_mem_percent"
  double SystemMemUsedPct = 0;           // "system_mem_used_pct"
  std::uint64_t SystemMemUsedBytes = 0;  // "system_mem_used_bytes"
  std::uint64_t SystemMemTotal = 0;      // "system_mem_total_bytes"
  std::uint64_t SystemNetRecv = 0;       // "system_net_recv"
  std::uint64_t SystemNetSent = 0;       // "system_net_sent"
  std::uint64_t SystemDiskRead = 0;      // "system_disk_read"
  std::uint64_t SystemDiskWrite = 0;     // "system_disk_write"
  base::Value PowerSource;               // "power_source"
  base::Value PowerBatteryPct;           // "power_battery_pct"
  base::Value PowerIsCharging;           // "power_is_charging"
  base::Value PowerProfile;              // "power_profile"
  base::Word ProcGoroutines = 0;         // "proc_goroutines"
  base::Word ProcObjects = 0;            // "proc_objects"
  std::int64_t ProcUptime = 0;           // "proc_uptime_ns"
  std::string ConnectionType;            // "connection_type"
  std::string ConnectionIface;           // "connection_iface"
  base::Value WifiSSID;                  // "wifi_ssid"
  base::Value WifiBSSID;                 // "wifi_bssid"
  base::Value WifiChannel;               // "wifi_channel"
  base::Value WifiRSSI;                  // "wifi_rssi"
  base::Value WifiNoise;                 // "wifi_noise"
  base::Value WifiSNR;                   // "wifi_snr"
  base::Value WifiTxRate;                // "wifi_tx_rate"
  base::Value WifiRxRate;                // "wifi_rx_rate"
  base::Value WiredLinkSpeed;            // "wired_link_speed"
  base::Value WiredDuplex;               // "wired_duplex"
  base::Value WiredMTU;                  // "wired_mtu"
  base::Value WifiRoamingEvents;         // "wifi_roaming_events"
  base::Value WifiDisconnectEvents;      // "wifi_disconnect_events"
  base::Value GatewayAddress;            // "gateway_address"
  base::Value GatewayMAC;                // "gateway_mac"
  base::Value GatewayLatencyMs;          // "gateway_latency_ms"
  base::Value GatewayPacketLossPct;      // "gateway_packet_loss_pct"
  base::Value GatewayARPChanges;         // "gateway_arp_changes"
  base::Value LocalDNSResolver;          // "local_dns_resolver"
  base::Value LocalDNSResolutionMs;      // "local_dns_resolution_ms"
  base::Value LocalInterfaceUp;          // "local_interface_up"
  base::Value LocalInterfaceFlaps;       // "local_interface_flaps"
  std::vector<result> Results;           // "results", in check-list order
};

// Adds the descriptive keys the export leaves out (power source, profile and
// charging state; connection type and interface; SSID, BSSID, channel and
// noise; wired speed, duplex and MTU; gateway address and MAC; resolver and
// interface state), each when its sub-record is present, even when zero or
// empty.
void AddMapAdditions(const stats::Stats& s, base::ArtifactMap& m);

// "2025-03-04T05:06:07Z": UTC, whole seconds (the fraction is dropped).
std::string FormatTimeRFC3339(std::chrono::system_clock::time_point t);

// Fills every member but Results from the closed record and the completed
// map.
report BuildReport(const stats::Stats& s, const base::ArtifactMap& m,
                   std::string os, std::string arch, std::string hostname,
                   std::string time);

// The report as indented JSON (two spaces) followed by a newline. Fails,
// giving no text at all, when a double is not finite.
base::Result<std::string> EncodeReport(const report& r);

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_REPORT_H_
