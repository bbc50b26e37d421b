// The command's start-up: every component of the agent that the self-test
// exercises, started as the agent starts them.
#ifndef LUMOR_CMD_METRICSTEST_START_H_
#define LUMOR_CMD_METRICSTEST_START_H_

#include <functional>
#include <string_view>

namespace lumor::metricstest {

// Starts the agent's components as the agent starts them, each step
// complete before the next:
//   1. logging::Init: the level names, the print queue, the line printer on
//      standard output and its print thread.
//   2. settings::Init: the registry from the environment (the data
//      directory among it). An invalid setting ends the process, status 2.
//   3. settings::InitAgentLog: the agent log. "agent.log" in the data
//      directory with its rotating writer, the tee of standard output and
//      that file under the JSON records and under the line printer, the new
//      logger made the process default, and its first record, "Default
//      logger set". Its own failures go to standard error and start-up goes
//      on.
//   4. http, power, config and artifacts, in that order: each takes its
//      component logger; artifacts also reads LUMOR_MAX_DELAY_ARTIFACTS.
//   5. stats::Start over the live machine, with the "stats" component
//      logger and `progress` (may be empty): the sampler, the process
//      handle, the priming readings and the default interface.
// Start-up failures either end the process (an invalid setting: status 2)
// or are thrown.
void StartComponents(std::function<void(std::string_view)> progress);

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_START_H_
