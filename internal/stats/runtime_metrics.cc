// Placeholder: run-time metrics.
#include "internal/stats/package.h"

namespace lumor::stats {

Word Package::getCountGoroutines() { return 0; }
Word Package::getCountObjects() { return 0; }
std::uint64_t Package::getRuntimeMemoryMetric() { return 0; }

}  // namespace lumor::stats
