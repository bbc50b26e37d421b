// metricstest: starts the agent's components, takes two statistics snapshots
// 500 ms apart, judges every metric and reports the results.
#include <csignal>

#include "cmd/metricstest/run.h"
#include "internal/artifacts/artifacts.h"
#include "internal/config/config.h"
#include "internal/http/http.h"
#include "internal/power/power.h"
#include "internal/settings/settings.h"
#include "internal/stats/stats.h"
#include "logging/logging.h"

int main() {
  using namespace lumor;
  // A closed standard output or error must not kill the process: writes
  // fail with EPIPE instead, and those failures are ignored.
  std::signal(SIGPIPE, SIG_IGN);

  // Start-up, in dependency order.
  logging::Init();
  settings::Init();
  http::Init();
  power::Init();
  config::Init();
  artifacts::Init();
  stats::Options stats_options;
  stats_options.logger = settings::GetDefaultLogger()->With({slog::String("service", "stats")});
  stats::Start(std::move(stats_options));

  return metricstest::Run();
}
