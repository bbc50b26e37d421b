// Runs a command as the simulated device of scripts/lab.sh and captures what
// it writes, under a deadline.
#ifndef LUMOR_TESTS_E2E_LAB_RUN_H_
#define LUMOR_TESTS_E2E_LAB_RUN_H_

#include <chrono>
#include <string>
#include <vector>

namespace lumor::e2e {

struct LabRun {
  std::string lab_sh;                // path of scripts/lab.sh
  std::string scenario;              // e.g. "wifi-battery"
  std::string id;                    // lab id: names its namespaces
  std::string out_dir;               // receives data/ and gateway/
  std::vector<std::string> command;  // what the device runs
  std::vector<std::string> env;  // KEY=value, the whole environment of lab.sh
  std::chrono::seconds deadline{45};
  // lab.sh's own --timeout for the command; 0: five seconds short of the
  // deadline, so the command is normally stopped by the lab first.
  std::chrono::seconds lab_timeout{0};
};

struct LabResult {
  int exit_status =
      -1;  // lab.sh's status: the command's, or 125 for a lab failure
  bool timed_out = false;  // the deadline passed and the lab was stopped
  std::string out;
  std::string err;
};

// Runs `bash lab.sh run <scenario> --id <id> --out <out_dir> -- <command>` in
// its own process group. Past the deadline the group gets SIGTERM (lab.sh
// then removes its namespaces) and, if it is still there 6 s later, SIGKILL
// followed by `lab.sh cleanup <id>`. Always reaps what it started.
LabResult RunInLab(const LabRun& run);

// True when `argv` runs within 10 s and exits with status 0 (output
// discarded).
bool Succeeds(const std::vector<std::string>& argv);

}  // namespace lumor::e2e

#endif  // LUMOR_TESTS_E2E_LAB_RUN_H_
