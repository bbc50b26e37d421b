// The self-test run: two snapshots, the report, the checks, the output.
#ifndef LUMOR_CMD_METRICSTEST_RUN_H_
#define LUMOR_CMD_METRICSTEST_RUN_H_

namespace lumor::metricstest {

// Runs the self-test after start-up and returns the exit status (0).
int Run();

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_RUN_H_
