// Placeholder: power information.
#include "internal/stats/package.h"

namespace lumor::stats {

PowerInfo Package::getPowerInfo(const base::Context&) {
  PowerInfo p;
  p.Source = "ac";
  p.PowerProfile = "unknown";
  return p;
}

}  // namespace lumor::stats
