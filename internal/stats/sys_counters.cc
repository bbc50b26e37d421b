// Placeholder: the sampler and the system counters.
#include "internal/stats/package.h"

namespace lumor::stats {

void Package::Post(const NewStats&) {}
void Package::newStatsLoop() {}
double Package::getSysCPU(const base::Context&) { return -1; }
std::pair<std::uint64_t, std::uint64_t> Package::getSysDisk(const base::Context&) { return {0, 0}; }
std::pair<std::uint64_t, std::uint64_t> Package::getSysNetWithContext(const base::Context&) {
  return {0, 0};
}
base::Result<double> Package::processCpuPercent(const base::Context&, std::chrono::nanoseconds) {
  return base::Error::New("not implemented");
}
base::Result<double> Package::primeSysCPU(const base::Context&, std::chrono::nanoseconds) {
  return base::Error::New("not implemented");
}

}  // namespace lumor::stats
