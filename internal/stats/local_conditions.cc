// Placeholder: DNS and interface conditions.
#include "internal/stats/package.h"

namespace lumor::stats {

LocalConditions Package::collectLocalConditions(const base::Context&, const std::string&) {
  return LocalConditions{};
}

}  // namespace lumor::stats
