// The lab scenarios and what each of them fixes in a metricstest run.
#ifndef LUMOR_TESTS_E2E_SCENARIOS_H_
#define LUMOR_TESTS_E2E_SCENARIOS_H_

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/report_check.h"

namespace lumor::e2e {

struct Scenario {
  std::string name;  // the scenario of scripts/lab.sh
  Expectation want;
};

// Every scenario the end-to-end tests run, in order.
std::vector<Scenario> Scenarios();

// Printed by gtest in test names and failures, in place of the raw bytes.
inline void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

}  // namespace lumor::e2e

#endif  // LUMOR_TESTS_E2E_SCENARIOS_H_
