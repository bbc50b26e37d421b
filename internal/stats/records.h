// The records in which a statistics snapshot carries its connection, LAN and
// power findings, and the snapshot record itself.
//
// Integers are signed native words (32 bits on armhf). A zero number or an
// empty text in the WiFi and wired details means "not measured"; a latency,
// loss, resolution time or battery level of -1 means the same.
#ifndef LUMOR_INTERNAL_STATS_RECORDS_H_
#define LUMOR_INTERNAL_STATS_RECORDS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pkg/base/timestamp.h"
#include "pkg/base/value.h"

namespace lumor::stats {

using base::Word;
using Duration = std::chrono::nanoseconds;

using base::Timestamp;

// "wifi" or "wired".
using ConnectionType = std::string;
inline constexpr const char* kConnectionWiFi = "wifi";
inline constexpr const char* kConnectionWired = "wired";

struct WiFiDetails {  // JSON keys omitted when zero
  std::string SSID;   // "ssid"
  std::string BSSID;  // "bssid", as the tool prints it
  Word Channel = 0;   // "channel"
  Word RSSI = 0;      // "rssi", dBm
  Word Noise = 0;     // "noise", dBm
  Word SNR = 0;       // "snr", dB; set only when RSSI and Noise are non-zero
  Word TxRate = 0;    // "txRate", Mbit/s
  Word RxRate = 0;    // "rxRate", Mbit/s
};

struct WiredDetails {      // JSON keys omitted when zero
  Word LinkSpeedMbps = 0;  // "linkSpeed", as the kernel gives it (-1 possible)
  std::string Duplex;      // "duplex", or "unknown"
  Word MTU = 0;            // "mtu"
};

struct ConnectionInfo {
  ConnectionType Type;              // "type"
  std::string Interface;            // "interface"
  std::optional<WiFiDetails> WiFi;  // "wifi", present exactly for Type "wifi"
  std::optional<WiredDetails>
      Wired;  // "wired", present exactly for Type "wired"
};

struct WiFiStability {
  Word RoamingEvents = 0;     // "roamingEvents"
  Word DisconnectEvents = 0;  // "disconnectEvents"
};

struct GatewayInfo {
  std::string Address;        // "address", dotted decimal or empty
  std::string MAC;            // "mac", as the neighbour table prints it
  double LatencyMs = -1;      // "latencyMs"
  double PacketLossPct = -1;  // "packetLossPct"
  Word ARPChanges = 0;        // "arpChanges"
};

struct LocalConditions {
  std::string DNSResolver;      // "dnsResolver"
  double DNSResolutionMs = -1;  // "dnsResolutionMs"
  bool InterfaceUp = false;     // "interfaceUp"
  Word InterfaceFlaps = 0;      // "interfaceFlaps"
};

struct LANDiagnostics {
  std::optional<WiFiStability> WiFi;     // "wifi", only on a WiFi connection
  std::optional<GatewayInfo> Gateway;    // "gateway"
  std::optional<LocalConditions> Local;  // "local"
};

// "ac", "battery" or "unknown" (only the starting value of a collection).
using PowerSource = std::string;

struct PowerInfo {
  PowerSource Source = "unknown";  // "source"
  double BatteryPct = -1;          // "batteryPct", omitted when zero
  bool IsCharging = false;         // "isCharging", omitted when false
  std::string PowerProfile;        // "powerProfile", omitted when empty
};

// The statistics of one period between two snapshots.
struct Stats {
  std::uint64_t AgentNetBytesRecv = 0;
  std::uint64_t AgentNetBytesSent = 0;
  std::uint64_t AgentNetPktsRecv = 0;
  std::uint64_t AgentNetPktsSent = 0;
  Timestamp Created;
  stats::Duration Duration{0};
  Word ProcGoroutines = 0;
  Word ProcObjects = 0;
  double ProcCPU = 0;  // percent of one CPU; -1 when the reading failed
  std::uint64_t ProcMemUsed = 0;
  stats::Duration ProcUptime{0};
  double SysCPU = 0;               // percent; -1 when the reading failed
  std::uint64_t SysDiskRead = 0;   // bytes per second
  std::uint64_t SysDiskWrite = 0;  // bytes per second
  std::uint64_t SysMemTotal = 0;   // bytes
  std::uint64_t SysMemUsed = 0;    // bytes
  std::uint64_t SysNetRecv = 0;    // bits per second
  std::uint64_t SysNetSent = 0;    // bits per second
  std::optional<ConnectionInfo> Connection;
  std::optional<LANDiagnostics> LAN;
  std::optional<PowerInfo> Power;
};

// One agent-traffic message: Type 0 = received, 1 = sent; others ignored.
using NewStatsType = std::uint8_t;
struct NewStats {
  NewStatsType Type = 0;
  std::uint64_t Bytes = 0;
  std::uint64_t Pkts = 0;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_RECORDS_H_
