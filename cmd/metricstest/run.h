// The self-test run: two snapshots, the report, the checks, the output.
#ifndef LUMOR_CMD_METRICSTEST_RUN_H_
#define LUMOR_CMD_METRICSTEST_RUN_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/metricstest/report.h"
#include "internal/stats/records.h"

namespace lumor::metricstest {

// What one run writes.
struct Output {
  report doc;         // the filled report, results included
  std::string table;  // table and summary line, for standard error
  std::optional<std::string> json;  // the report, for standard output; absent
                                    // when it cannot be encoded
};

// Everything after the second snapshot: export, map additions, the time
// (taken from `now` after the additions), the report, the checks, the table
// and summary, and the JSON text.
Output Render(
    const stats::Stats& second, std::string hostname,
    const std::function<std::chrono::system_clock::time_point()>& now);

// The kernel's host name, or empty when it cannot be read.
std::string Hostname();

// What the statistics package is given as its progress hook: each slow step
// shown on the progress line of standard error when that is a terminal.
std::function<void(std::string_view)> ProgressReporter();

// Runs the self-test after start-up and returns the exit status (0). While
// the snapshots run, a terminal on standard error shows a progress line,
// erased before the table.
int Run();

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_RUN_H_
