// The command's start-up: every component of the agent that the self-test
// exercises, started as the agent starts them.
#ifndef LUMOR_CMD_METRICSTEST_START_H_
#define LUMOR_CMD_METRICSTEST_START_H_

#include <functional>
#include <string_view>

namespace lumor::metricstest {

// Starts, in dependency order, the logging library, the settings (and with
// them the agent log), the http, power, config and artifacts components, and
// the statistics package over the live machine with its component logger and
// `progress` (may be empty). Start-up failures either end the process (an
// invalid setting: status 2) or are thrown.
void StartComponents(std::function<void(std::string_view)> progress);

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_START_H_
