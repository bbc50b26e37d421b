// The artifact export of a closed statistics record.
#include "internal/stats/stats.h"
#include "pkg/base/format.h"

namespace lumor::stats {

base::ArtifactMap ExportArtifacts(const Stats& s) {
  base::ArtifactMap m;
  m.insert_or_assign("process_cpu_busy", base::RoundOneDecimal(s.ProcCPU));
  m.insert_or_assign("process_mem_rss", s.ProcMemUsed);
  m.insert_or_assign("system_cpu_busy", base::RoundOneDecimal(s.SysCPU));
  m.insert_or_assign("system_disk_read", s.SysDiskRead);
  m.insert_or_assign("system_disk_write", s.SysDiskWrite);
  m.insert_or_assign("system_net_recv", s.SysNetRecv);
  m.insert_or_assign("system_net_sent", s.SysNetSent);
  // Without a total there is nothing to take a share of: the percentages are
  // left out rather than reported as 0.
  if (s.SysMemTotal != 0) {
    m.insert_or_assign("process_mem_percent",
                       base::TwoDecimalPercent(s.ProcMemUsed, s.SysMemTotal));
    m.insert_or_assign("system_mem_used",
                       base::TwoDecimalPercent(s.SysMemUsed, s.SysMemTotal));
  }

  // The connection, LAN and power keys are disjoint from each other and from
  // the keys above, so the merge order decides nothing.
  const ConnectionInfo* conn = s.Connection ? &*s.Connection : nullptr;
  for (const auto& [key, value] : ExportArtifacts(conn))
    m.insert_or_assign(key, base::Word{value});
  const LANDiagnostics* lan = s.LAN ? &*s.LAN : nullptr;
  for (auto& [key, value] : ExportArtifacts(lan))
    m.insert_or_assign(key, std::move(value));
  // A battery level below 0 (or not a number) means no battery was read.
  if (s.Power && s.Power->BatteryPct >= 0) {
    m.insert_or_assign("power_battery_pct", s.Power->BatteryPct);
  }
  return m;
}

}  // namespace lumor::stats
