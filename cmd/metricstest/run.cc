// Placeholder run: two snapshots and an empty report.
#include "cmd/metricstest/run.h"

#include <chrono>
#include <thread>

#include "internal/stats/stats.h"
#include "pkg/base/writer.h"

namespace lumor::metricstest {

int Run() {
  (void)stats::GetStatsWithContext(base::Context::Background());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stats::Stats s = stats::GetStatsWithContext(base::Context::Background());
  (void)base::Stdout()->Write("{}\n");
  return 0;
}

}  // namespace lumor::metricstest
