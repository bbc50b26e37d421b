/*
 * Brings up the agent's components in one fixed sequence and ends with stats, whose options are
 * completed with a logger and the caller's progress callback before being handed over.
 */
#include "cmd/metricstest/start.h"

#include <utility>

#include "internal/artifacts/artifacts.h"
#include "internal/config/config.h"
#include "internal/http/http.h"
#include "internal/power/power.h"
#include "internal/settings/agent_log.h"
#include "internal/settings/settings.h"
#include "internal/stats/stats.h"
#include "logging/logging.h"

namespace lumor::metricstest {

void StartComponents(std::function<void(std::string_view)> progress) {
  logging::Init();
  settings::Init();
  settings::InitAgentLog();
  http::Init();
  power::Init();
  config::Init();
  artifacts::Init();
  stats::Options options = stats::LiveOptions();
  options.logger = settings::ComponentLogger("stats");
  options.progress = std::move(progress);
  // The options are moved from here, so nothing may read them afterwards.
  stats::Start(std::move(options));
}

}  // namespace lumor::metricstest
