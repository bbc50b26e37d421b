// The artifact export of a closed statistics record.
#include "internal/stats/artifact_keys.h"
#include "internal/stats/stats.h"
#include "pkg/base/format.h"

namespace lumor::stats {

base::ArtifactMap ExportArtifacts(const Stats& s) {
  using K = ArtifactKeys;
  base::ArtifactMap m;
  Put(m, K::kProcessCPUBusy, base::RoundOneDecimal(s.ProcCPU));
  Put(m, K::kProcessMemRSS, s.ProcMemUsed);
  Put(m, K::kSystemCPUBusy, base::RoundOneDecimal(s.SysCPU));
  Put(m, K::kSystemDiskRead, s.SysDiskRead);
  Put(m, K::kSystemDiskWrite, s.SysDiskWrite);
  Put(m, K::kSystemNetRecv, s.SysNetRecv);
  Put(m, K::kSystemNetSent, s.SysNetSent);
  // Without a total there is nothing to take a share of: the percentages are
  // left out rather than reported as 0.
  if (s.SysMemTotal != 0) {
    Put(m, K::kProcessMemPercent,
        base::TwoDecimalPercent(s.ProcMemUsed, s.SysMemTotal));
    Put(m, K::kSystemMemUsed,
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
    Put(m, K::kPowerBatteryPct, s.Power->BatteryPct);
  }
  return m;
}

}  // namespace lumor::stats
