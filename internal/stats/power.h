// Power source, battery level and charging state from the kernel's
// power-supply class, and the active power profile. Keeps no state between
// snapshots.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_POWER_H_
#define LUMOR_INTERNAL_STATS_POWER_H_

#include <string>
#include <vector>

#include "internal/stats/records.h"
#include "internal/stats/stats.h"

namespace lumor::stats {

// What the power collector reads, runs and reports through. The defaults
// reach nothing of the machine.
struct PowerDeps {
  // Root under which /sys/class/power_supply and the CPU frequency governor
  // are read.
  base::Root root{kNoRoot};
  // Runs powerprofilesctl and tuned-adm.
  utils::CommandRunner run = noCommands;
  // Told before each tool run; empty: not told.
  Progress progress;
};

class PowerCollector {
 public:
  explicit PowerCollector(PowerDeps deps);

  // The supplies under /sys/class/power_supply and the power profile.
  PowerInfo getPowerInfo(const base::Context& ctx) const;
  // powerprofilesctl, then tuned-adm, then the CPU frequency governor, else
  // "unknown".
  std::string getPowerProfile(const base::Context& ctx) const;

 private:
  PowerDeps deps_;
  // The two tools and their arguments, made once for every reading.
  std::string ppdTool_ = "powerprofilesctl";
  std::vector<std::string> ppdArgs_ = {"get"};
  std::string tunedTool_ = "tuned-adm";
  std::vector<std::string> tunedArgs_ = {"active"};
  std::vector<std::string> noEnv_;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_POWER_H_
