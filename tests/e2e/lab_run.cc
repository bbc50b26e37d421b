#include "tests/e2e/lab_run.h"

#include <algorithm>

#include "tests/support/run_binary.h"

namespace lumor::e2e {

using testsupport::Finished;
using testsupport::RunBounded;

bool Succeeds(const std::vector<std::string>& argv) {
  Finished f =
      RunBounded(argv, testsupport::Environ(), std::chrono::seconds(10),
                 testsupport::Stream::kDiscarded,
                 testsupport::Stream::kDiscarded, {.own_group = true});
  return f.started && f.exit_code == 0;
}

LabResult RunInLab(const LabRun& run) {
  LabResult res;
  auto lab_timeout = run.lab_timeout.count() > 0
                         ? run.lab_timeout
                         : std::max(run.deadline - std::chrono::seconds(5),
                                    std::chrono::seconds(1));
  std::vector<std::string> argv = {
      "/bin/bash", run.lab_sh,
      "run",       run.scenario,
      "--id",      run.id,
      "--out",     run.out_dir,
      "--timeout", std::to_string(lab_timeout.count()),
      "--"};
  argv.insert(argv.end(), run.command.begin(), run.command.end());
  // Past the deadline the lab's process group gets SIGTERM, on which lab.sh
  // removes its namespaces, and SIGKILL 15 s later if it is still there (a
  // loaded machine can take several seconds to stop and delete them).
  Finished f =
      RunBounded(argv, run.env, run.deadline, testsupport::Stream::kCaptured,
                 testsupport::Stream::kCaptured,
                 {.own_group = true, .grace = std::chrono::seconds(15)});
  if (!f.started) {
    res.err = "cannot start lab.sh";
    return res;
  }
  res.timed_out = f.timed_out;
  res.out = std::move(f.out);
  res.err = std::move(f.err);
  res.exit_status = f.exit_code >= 0     ? f.exit_code
                    : f.term_signal != 0 ? 128 + f.term_signal
                                         : -1;
  if (f.killed) {
    // lab.sh cleans up after itself on SIGTERM; only a lab that had to be
    // killed may have left its namespaces behind.
    RunBounded({"/bin/bash", run.lab_sh, "cleanup", run.id}, run.env,
               std::chrono::seconds(30), testsupport::Stream::kDiscarded,
               testsupport::Stream::kDiscarded, {.own_group = true});
  }
  return res;
}

}  // namespace lumor::e2e
