// The lab scenarios and what each of them fixes in a metricstest run.
//
// A scenario is a directory of tests/e2e/scenarios: scripts/lab.sh builds the
// device from its lab.conf, tool outputs and sys/ tree, the lab's self-test
// checks the device against lab.want, and the end-to-end tests check a
// metricstest run against run.want. run.want holds one expectation a line
// ("#" starts a comment); words are split at blanks, a JSON string or object
// being one word:
//
//   hostname "lab-device"              the report's host name
//   member NAME WANT                   a report member: a JSON value, or >0
//                                      or >=0 (a number in that range)
//   row ID STATUS VALUE ["NOTE"]       a result: VALUE a JSON string, >0 or
//                                      >=0; no NOTE: the result has none
//   log LEVEL "MESSAGE" {ATTRIBUTES}   a record on standard output and in
//                                      agent.log (a null attribute: present)
//   no-log "MESSAGE"                   no record with this message
//   dns "PREFIX" COUNT                 at least COUNT lines of the gateway's
//                                      DNS log, each starting with PREFIX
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
