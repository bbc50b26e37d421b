// The report's schema, docs/report.schema.json: its members, the faults it
// catches, and the real command's report held to it. Reports are checked by
// report_schema_check.py with python3-jsonschema, the reference validator of
// draft 2020-12; the tests also hold that checker to the contract the
// package checks rely on (the last JSON document, exit statuses).
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"

namespace lumor::schema {
namespace {

using nlohmann::json;
using testsupport::Finished;
using testsupport::RunBounded;

// A file that cannot be opened yields an empty string and no error here, so callers notice only
// when parsing or checking that text fails.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Checked {
  // Stays -1 when the temporary file could not be made, which matches none of the statuses 0, 1
  // and 2 the tests expect.
  int status = -1;         // the checker's exit status
  std::string violations;  // its standard error
};

// Runs the checker on `text` (what metricstest writes on standard output)
// against `schema`.
Checked Check(const std::string& text,
              const std::string& schema = REPORT_SCHEMA) {
  // mkstemp overwrites the six X characters in place, so the path is built in a mutable string and
  // differs from call to call.
  std::string path = (std::filesystem::temp_directory_path() /
                      "metricstest-schema-input-XXXXXX")
                         .string();
  int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "cannot make a temporary file";
    return {};
  }
  close(fd);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the checker opens the path.
  std::ofstream(path, std::ios::binary) << text;
  Finished run = RunBounded({PYTHON3, REPORT_SCHEMA_CHECK, schema, path},
                            {"LC_ALL=C.UTF-8"}, std::chrono::seconds(60));
  // The run is over, so its input can go. The expectations below do not stop the function, and the
  // caller still gets the status and text.
  std::filesystem::remove(path);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timed_out);
  return {run.exit_code, run.err};
}

// ---------------------------------------------------------------------------
// The checker.

TEST(CheckerTest, TakesTheLastJsonDocument) {
  const std::string report =
      ReadAll(std::filesystem::path(TESTDATA_DIR) / "report_no_network.json");
  // The second log line holds a brace inside its text, which must not be taken for the start of a
  // document. In the "report missing" case the last log line is itself valid JSON, so it is
  // checked as the report and fails with status 1 on the absent 'os'.
  const struct {
    const char* name;
    std::string input;
    int status;
    const char* want;  // RE2 pattern for its standard error
  } cases[] = {
      {"log lines, then the report",
       "{\"level\":\"INFO\",\"msg\":\"a\"}\n"
       "{\"level\":\"INFO\",\"msg\":\"b {\"}\n" +
           report,
       0, "^$"},
      {"empty input", "", 1, "no JSON document"},
      {"no JSON", "no json here\n", 1, "no JSON document"},
      // The rest of the input from a line start must be one document.
      {"report cut short", "{\"msg\":\"a\"}\n{\n  \"os\": \"li", 1,
       "no JSON document"},
      {"report missing: the last log line is checked",
       "{\"msg\":\"a\"}\n{\"msg\":\"b\"}", 1,
       "(?m)^\\(root\\): 'os' is a required property$"},
      {"NaN is not JSON", "{\"msg\":\"a\"}\n[NaN]\n", 1, "no JSON document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checked got = Check(c.input);
    EXPECT_EQ(got.status, c.status) << got.violations;
    // Without (?m), RE2 matches "^$" only when the whole standard error is empty. The
    // last-log-line case sets (?m) to pick one line among several.
    EXPECT_TRUE(RE2::PartialMatch(got.violations, c.want)) << got.violations;
  }
}

TEST(CheckerTest, RefusesSchemasItCannotHoldTo) {
  // Each message must name the reason or the JSON pointer of the faulty part: a "minItems" of -1
  // under property "a" is reported at /properties/a/minItems.
  const struct {
    const char* schema;
    const char* want;
  } cases[] = {
      {R"({"$schema":"http://json-schema.org/draft-07/schema#"})", "2020-12"},
      {R"({"type":"object"})", "2020-12"},
      {R"({"$schema":"https://json-schema.org/draft/2020-12/schema",
           "type":"int"})",
       "at /type"},
      {R"({"$schema":"https://json-schema.org/draft/2020-12/schema",
           "properties":{"a":{"minItems":-1}}})",
       "at /properties/a/minItems"},
      {"{", "schema "},
  };
  // One path serves every case because each write truncates the file. The process id keeps test
  // processes that run side by side apart.
  std::string path =
      (std::filesystem::temp_directory_path() /
       ("metricstest-schema-" + std::to_string(getpid()) + ".json"))
          .string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    std::ofstream(path, std::ios::binary) << c.schema;
    // The input is a well-formed document, so status 2 can come only from the schema; a missing
    // document would give 1.
    Checked got = Check("{}\n", path);
    EXPECT_EQ(got.status, 2) << got.violations;
    EXPECT_NE(got.violations.find(c.want), std::string::npos) << got.violations;
  }
  std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------
// The report's schema.

class ReportSchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    // With exceptions off, a failed parse gives a discarded value, for which is_object() is false,
    // so the assertion below ends the test.
    schema_ = json::parse(ReadAll(REPORT_SCHEMA), nullptr, false);
    ASSERT_TRUE(schema_.is_object());
    wifi_text_ =
        ReadAll(std::filesystem::path(TESTDATA_DIR) / "stdout_wifi.txt");
    // Finds the last line that holds just an opening brace, where the pretty-printed report
    // begins. Adding 1 then steps over the newline before it.
    size_t at = wifi_text_.rfind("\n{\n");
    ASSERT_NE(at, std::string::npos);
    wifi_ = json::parse(wifi_text_.substr(at + 1), nullptr, false);
    ASSERT_TRUE(wifi_.is_object());
  }
  json schema_;
  // The whole captured output, log lines included, for the checker to search. wifi_ is only the
  // report from it, for tests that alter members.
  std::string wifi_text_;
  json wifi_;
};

TEST_F(ReportSchemaTest, NamesAndRequiresAll47MembersAndNoOther) {
  const json& s = schema_;
  EXPECT_EQ(s["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(s["properties"].size(), 47u);
  ASSERT_EQ(s["required"].size(), 47u);
  // If 47 distinct property names are all found among 47 required entries, no entry can be a
  // duplicate or name something that is not a property.
  for (const auto& [name, unused] : s["properties"].items()) {
    EXPECT_NE(std::find(s["required"].begin(), s["required"].end(), name),
              s["required"].end())
        << name;
  }
  EXPECT_EQ(s["additionalProperties"], false);
  // The fixtures carry the members in report order; so does the schema.
  std::vector<std::string> fixture_keys, schema_keys;
  for (const auto& [k, v] : wifi_.items()) fixture_keys.push_back(k);
  for (const auto& k : s["required"]) schema_keys.push_back(k);
  // nlohmann::json sorts object keys; compare as sets here.
  std::sort(schema_keys.begin(), schema_keys.end());
  EXPECT_EQ(fixture_keys, schema_keys);
}

TEST_F(ReportSchemaTest, AcceptsWellFormedReports) {
  Checked wifi = Check(wifi_text_);
  EXPECT_EQ(wifi.status, 0) << wifi.violations;
  EXPECT_EQ(wifi.violations, "");
  Checked none = Check(
      ReadAll(std::filesystem::path(TESTDATA_DIR) / "report_no_network.json"));
  EXPECT_EQ(none.status, 0) << none.violations;
  EXPECT_EQ(none.violations, "");
}

// Faults a report could carry, each of which the schema must catch.
TEST_F(ReportSchemaTest, CatchesFaultyReports) {
  // Each case makes one fault in the good report. The results cases pin the length from both
  // sides: the fixture has 38, so erasing index 37 leaves 37, too short, and appending a copy of
  // the first makes 39, too long.
  const struct {
    const char* name;
    std::function<void(json&)> mutate;
    const char* want;  // RE2 pattern for one line of the violations
  } cases[] = {
      {"member missing", [](json& r) { r.erase("local_interface_flaps"); },
       R"(^\(root\): 'local_interface_flaps' is a required property$)"},
      {"unknown member", [](json& r) { r["wifi_signal"] = -50; },
       R"(^\(root\): Additional properties are not allowed \('wifi_signal' was unexpected\)$)"},
      {"absent any member written as text",
       [](json& r) { r["wired_mtu"] = "<nil>"; },
       R"(^/wired_mtu: '<nil>' is not of type 'integer', 'null'$)"},
      {"number written as text",
       [](json& r) { r["gateway_latency_ms"] = "0.113"; },
       R"(^/gateway_latency_ms: '0.113' is not of type 'number', 'null'$)"},
      {"null in a plain member",
       [](json& r) { r["connection_type"] = nullptr; },
       R"(^/connection_type: None is not of type 'string'$)"},
      {"unsigned figure below zero", [](json& r) { r["system_net_recv"] = -8; },
       R"(^/system_net_recv: -8 is less than the minimum of 0$)"},
      {"fractional byte count",
       [](json& r) { r["process_mem_rss"] = 1048576.5; },
       R"(^/process_mem_rss: 1048576.5 is not of type 'integer'$)"},
      {"battery flag as text",
       [](json& r) { r["power_is_charging"] = "false"; },
       R"(^/power_is_charging: 'false' is not of type 'boolean', 'null'$)"},
      {"time with fraction and offset",
       [](json& r) { r["time"] = "2025-03-04T05:06:07.123+01:00"; },
       R"(^/time: '2025-03-04T05:06:07.123\+01:00' does not match )"},
      {"loss above 100", [](json& r) { r["gateway_packet_loss_pct"] = 120; },
       R"(^/gateway_packet_loss_pct: 120 is greater than the maximum of 100$)"},
      {"37 results", [](json& r) { r["results"].erase(37); },
       R"(^/results: \[.*\] is too short$)"},
      {"39 results", [](json& r) { r["results"].push_back(r["results"][0]); },
       R"(^/results: \[.*\] is too long$)"},
      {"unknown status", [](json& r) { r["results"][3]["status"] = "FAIL"; },
       R"(^/results/3/status: 'FAIL' is not one of )"},
      {"empty note written", [](json& r) { r["results"][0]["note"] = ""; },
       R"(^/results/0/note: '' is too short$)"},
      {"result without value", [](json& r) { r["results"][5].erase("value"); },
       R"(^/results/5: 'value' is a required property$)"},
      {"value as a number", [](json& r) { r["results"][2]["value"] = 1; },
       R"(^/results/2/value: 1 is not of type 'string')"},
      {"extra result member", [](json& r) { r["results"][1]["error"] = "x"; },
       R"(^/results/1: Additional properties are not allowed \('error' was unexpected\)$)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one fault cannot carry over into the next case's
    // violations.
    json report = wifi_;
    c.mutate(report);
    Checked got = Check(report.dump(2) + "\n");
    EXPECT_EQ(got.status, 1) << got.violations;
    // (?m) lets ^ and $ match at line ends, so the pattern must fit one line of the violations,
    // not the whole text.
    EXPECT_TRUE(RE2::PartialMatch(got.violations, "(?m)" + std::string(c.want)))
        << got.violations;
  }
}

// ---------------------------------------------------------------------------
// The real binary, in a network namespace of its own that has only a loopback
// interface (down), so nothing it probes leaves the namespace.

TEST(RealReportTest, ValidatesAgainstTheSchema) {
  if (!testsupport::CanUnshareNetwork()) {
    GTEST_SKIP() << "unshare -n is not permitted here";
  }
  auto dir = std::filesystem::temp_directory_path() /
             ("metricstest-schema-" + std::to_string(getpid()));
  // Process ids are reused, so a directory left by an earlier run could still be here and would
  // feed old data to the command.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data");
  // A clean environment: the run must not depend on the caller's settings.
  std::vector<std::string> argv = {"unshare", "-n", "--"};
  // These parts follow "--", so unshare does not take the command's own options for its own.
  for (auto& part : testsupport::CommandUnderTest()) argv.push_back(part);
  Finished run = RunBounded(argv,
                            {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                             "LUMOR_DATA=" + (dir / "data").string()},
                            std::chrono::seconds(90));
  // Done before the assertions, because a failing ASSERT returns at once and would leave the
  // directory behind.
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out) << "stderr:\n" << run.err;
  // Having no usable network is not an error for the command: it must still write a report and
  // exit with 0.
  ASSERT_EQ(run.exit_code, 0) << "stderr:\n" << run.err;
  Checked got = Check(run.out);
  EXPECT_EQ(got.status, 0) << got.violations << "stdout:\n" << run.out;
  EXPECT_EQ(got.violations, "");
}

}  // namespace
}  // namespace lumor::schema
