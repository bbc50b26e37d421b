// The self-test's output records: one `result` per check and the `report`
// document written to standard output, filled from the closed record and the
// completed artifact map (stats::ExportArtifacts, stats::AddMapAdditions).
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

// The whole output document. base::Value members carry the artifact map's
// entry (null when absent). Each member's JSON key, its source and its place
// in the JSON object are in the one member table in report.cc.
struct report {
  std::string OS;
  std::string Arch;
  std::string Hostname;
  std::string Time;       // UTC, RFC 3339, whole seconds
  double ProcessCPU = 0;  // not rounded
  double SystemCPU = 0;   // not rounded
  std::uint64_t ProcessMemRSS = 0;
  base::Value ProcessMemPct;
  double SystemMemUsedPct = 0;
  std::uint64_t SystemMemUsedBytes = 0;
  std::uint64_t SystemMemTotal = 0;
  std::uint64_t SystemNetRecv = 0;
  std::uint64_t SystemNetSent = 0;
  std::uint64_t SystemDiskRead = 0;
  std::uint64_t SystemDiskWrite = 0;
  base::Value PowerSource;
  base::Value PowerBatteryPct;
  base::Value PowerIsCharging;
  base::Value PowerProfile;
  base::Word ProcGoroutines = 0;
  base::Word ProcObjects = 0;
  std::int64_t ProcUptime = 0;  // nanoseconds
  std::string ConnectionType;
  std::string ConnectionIface;
  base::Value WifiSSID;
  base::Value WifiBSSID;
  base::Value WifiChannel;
  base::Value WifiRSSI;
  base::Value WifiNoise;
  base::Value WifiSNR;
  base::Value WifiTxRate;
  base::Value WifiRxRate;
  base::Value WiredLinkSpeed;
  base::Value WiredDuplex;
  base::Value WiredMTU;
  base::Value WifiRoamingEvents;
  base::Value WifiDisconnectEvents;
  base::Value GatewayAddress;
  base::Value GatewayMAC;
  base::Value GatewayLatencyMs;
  base::Value GatewayPacketLossPct;
  base::Value GatewayARPChanges;
  base::Value LocalDNSResolver;
  base::Value LocalDNSResolutionMs;
  base::Value LocalInterfaceUp;
  base::Value LocalInterfaceFlaps;
  std::vector<result> Results;  // in check-list order
};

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
