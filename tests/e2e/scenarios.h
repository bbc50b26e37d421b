// The lab scenarios and what each of them fixes in a metricstest run.
//
// A scenario is a directory of tests/e2e/scenarios: scripts/lab.sh builds the
// device from its lab.conf, tool outputs and sys/ tree, the lab's self-test
// checks the device against lab.want, and the end-to-end tests check a
// metricstest run against run.want: one expectation a line (hostname, member,
// row, log, no-log, dns; docs/lab.md has the format).
#ifndef LUMOR_TESTS_E2E_SCENARIOS_H_
#define LUMOR_TESTS_E2E_SCENARIOS_H_

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/report_check.h"

namespace lumor::e2e {

struct Scenario {
  std::string name;  // the scenario's directory
  Expectation want;
  std::vector<std::string> problems;  // lines of run.want that do not read
};

// Reads run.want's text; each line that does not read adds a problem.
Expectation ParseRunWant(const std::string& text,
                         std::vector<std::string>& problems);

// Every scenario with a run.want, by name.
std::vector<Scenario> Scenarios();

// Printed by gtest in test names and failures, in place of the raw bytes.
inline void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

}  // namespace lumor::e2e

#endif  // LUMOR_TESTS_E2E_SCENARIOS_H_
