// Checks one captured metricstest run against what its lab scenario fixes.
//
// The run's standard output holds the agent's JSON log lines followed by the
// pretty-printed JSON report (it starts at the first line that is exactly
// "{"); standard error ends with the results table and the summary line;
// agent.log in the data directory holds the same log lines as standard
// output. CheckRun returns every problem it finds, as readable lines, so a
// failing scenario shows all of its faults at once.
#ifndef LUMOR_TESTS_E2E_REPORT_CHECK_H_
#define LUMOR_TESTS_E2E_REPORT_CHECK_H_

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumor::e2e {

using Json = nlohmann::ordered_json;

// What a report member or a result value must be.
struct Want {
  enum class Kind { kEqual, kPositive, kNonNegative };
  Kind kind = Kind::kEqual;
  Json json;  // for kEqual

  static Want Eq(Json j) { return {Kind::kEqual, std::move(j)}; }
  static Want Null() { return {Kind::kEqual, Json()}; }
  // A number (in the report) or a number text (in a result) above 0.
  static Want Positive() { return {Kind::kPositive, Json()}; }
  // A number or number text of 0 or more.
  static Want NonNegative() { return {Kind::kNonNegative, Json()}; }
};

// One result row that the scenario fixes. `value` is compared with the
// result's value text (a string Want) or, for kPositive/kNonNegative, parsed
// as a number. An empty `note` means the result has no "note" member.
struct RowWant {
  std::string id;
  std::string status;
  Want value;
  std::string note;
};

// A log record that must be on standard output (and in agent.log): level,
// message, and attributes that must be present with these values (a null
// attribute value only asks for presence).
struct LogWant {
  std::string level;
  std::string msg;
  Json attrs = Json::object();
};

struct Expectation {
  std::string hostname;
  std::vector<std::pair<std::string, Want>> report;
  std::vector<RowWant> rows;
  std::vector<LogWant> logs;
  // Messages that must not appear on any log line.
  std::vector<std::string> forbidden_msgs;
  // Lines of the gateway's DNS log that must start with this prefix
  // ("query " or "dropped "), at least `min_dns_lines` of them; 0: no check.
  std::string dns_prefix;
  int min_dns_lines = 0;
};

struct Captured {
  int exit_status = -1;
  std::string out;
  std::string err;
  std::optional<std::string> agent_log;  // absent when the file is missing
  std::optional<std::string> dns_log;
  std::string data_dir;     // LUMOR_DATA of the run
  std::time_t started = 0;  // wall clock around the run
  std::time_t ended = 0;
};

// Every problem of the run; empty when it meets the expectation.
std::vector<std::string> CheckRun(const Expectation& want, const Captured& run);

// The results table and summary line for `results` as standard error must end
// with them.
std::string ExpectedTable(const Json& results, const std::string& os,
                          const std::string& arch, const std::string& hostname);

// The 47 report members, in order, from the golden report layout.
const std::vector<std::string>& ReportMembers();
// The 38 check identifiers and metric labels, in order, from the same file.
const std::vector<std::pair<std::string, std::string>>& CheckList();

}  // namespace lumor::e2e

#endif  // LUMOR_TESTS_E2E_REPORT_CHECK_H_
