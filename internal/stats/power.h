// Power source, battery level and charging state from the kernel's
// power-supply class, and the active power profile. Keeps no state between
// snapshots.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_POWER_H_
#define LUMOR_INTERNAL_STATS_POWER_H_

#include <string>

#include "internal/stats/records.h"
#include "internal/stats/stats.h"

namespace lumor::stats {

class PowerCollector {
 public:
  // Takes the root, the command runner and the progress report of `o`.
  explicit PowerCollector(const Options& o);

  // The supplies under /sys/class/power_supply and the power profile.
  PowerInfo getPowerInfo(const base::Context& ctx) const;
  // powerprofilesctl, then tuned-adm, then the CPU frequency governor, else
  // "unknown".
  std::string getPowerProfile(const base::Context& ctx) const;

 private:
  base::Root root_;
  utils::CommandRunner run_;
  Progress progress_;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_POWER_H_
