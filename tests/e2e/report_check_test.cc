// The end-to-end checker on a captured run of the wired scenario: it accepts
// the run as captured and finds each fault planted into it.
#include "tests/e2e/report_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/scenarios.h"

namespace lumor::e2e {
namespace {

// A fixture that cannot be opened reads as an empty string, without an error here; the tests then
// fail on what CheckRun makes of the empty text. Binary mode keeps the bytes as they were
// captured.
std::string Read(const std::string& name) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/wired-mains-charging/" + name,
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the fixture files anew on each call, so a fault planted into one copy does not reach
// another. `started` and `ended` stay 0, and the captured run must be accepted with them so; only
// the fault about the time sets them.
Captured WiredRun() {
  Captured c;
  c.exit_status = 0;
  c.out = Read("stdout");
  c.err = Read("stderr");
  c.agent_log = Read("agent.log");
  c.dns_log = Read("dns.log");
  // Has to be the data directory the run had when it was captured, as CheckRun looks for it in the
  // logger's announcement. It does not have to exist on the machine that runs the test.
  c.data_dir = "/tmp/lumor-e2e-AbC123/data";
  return c;
}

// Takes the expectation from the scenario's own run.want, so the captured run and that file have
// to be changed together.
Expectation WiredWant() {
  for (const Scenario& s : Scenarios()) {
    if (s.name == "wired-mains-charging") return s.want;
  }
  // ADD_FAILURE records the failure and carries on, which a function that returns a value needs:
  // the ASSERT macros and FAIL return without one.
  ADD_FAILURE() << "no wired-mains-charging scenario";
  return {};
}

// Changes the first occurrence only, so `from` has to be long enough to hit the intended place.
// Text that the fixture lacks fails the test, since the fault would otherwise never be planted.
// The ASSERT leaves this function but not its caller, and needs the void return type.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << "fixture lacks " << from;
  s.replace(at, from.size(), to);
}

std::string Joined(const std::vector<std::string>& v) {
  std::string all;
  for (const auto& p : v) all += p + "\n";
  return all;
}

// The baseline for FindsEachPlantedFault: with no problem in the run as captured, what is found
// there comes from the planted change.
TEST(CheckRun, AcceptsTheCapturedRun) {
  auto problems = CheckRun(WiredWant(), WiredRun());
  EXPECT_TRUE(problems.empty()) << Joined(problems);
}

// Every scenario's run.want reads, so a scenario's fault shows without root.
TEST(Scenarios, EveryRunWantReads) {
  std::vector<Scenario> all = Scenarios();
  EXPECT_FALSE(all.empty()) << "no scenario with a run.want";
  for (const Scenario& s : all) {
    EXPECT_TRUE(s.problems.empty()) << s.name << ":\n" << Joined(s.problems);
    EXPECT_FALSE(s.want.rows.empty()) << s.name;
  }
}

TEST(ParseRunWant, ReadsEachKindOfLine) {
  std::vector<std::string> problems;
  Expectation e = ParseRunWant(
      "# a comment\n"
      "hostname \"lab-device\"\n"
      "member wifi_ssid   \"a b\\u0000\"\n"
      "member gateway_latency_ms >0\n"
      "row 2.1.5  MISSING \"<nil>\"  \"no noise \\\"floor\\\"\"\n"
      "row 2.4.2b OK >=0\n"
      "log WARN \"Unable to go\" {\"service\": \"stats\", \"error\": null}\n"
      "no-log \"Unable to get WiFi info\"\n"
      "dns \"query \" 2\n",
      problems);
  EXPECT_TRUE(problems.empty()) << Joined(problems);
  EXPECT_EQ(e.hostname, "lab-device");
  // An ASSERT, as the lines below index into the vector and must not run when it is shorter.
  ASSERT_EQ(e.report.size(), 2u);
  EXPECT_EQ(e.report[0].first, "wifi_ssid");
  EXPECT_EQ(e.report[0].second.json, Json(std::string("a b\0", 4)));
  EXPECT_EQ(e.report[1].second.kind, Want::Kind::kPositive);
  ASSERT_EQ(e.rows.size(), 2u);
  EXPECT_EQ(e.rows[0].note, "no noise \"floor\"");
  EXPECT_EQ(e.rows[1].value.kind, Want::Kind::kNonNegative);
  EXPECT_EQ(e.rows[1].note, "");
  ASSERT_EQ(e.logs.size(), 1u);
  // The null must survive the parse, because it is what asks for the presence of "error" without
  // fixing its value.
  EXPECT_EQ(e.logs[0].attrs,
            Json::parse(R"({"service":"stats","error":null})"));
  EXPECT_EQ(e.forbidden_msgs,
            std::vector<std::string>{"Unable to get WiFi info"});
  EXPECT_EQ(e.dns_prefix, "query ");
  EXPECT_EQ(e.min_dns_lines, 2);
}

TEST(ParseRunWant, NamesTheLineOfEachFault) {
  const struct {
    const char* line;
    const char* problem;
  } cases[] = {
      {"member wifi_sid \"x\"", "no report member wifi_sid"},
      {"member wifi_ssid x", "not >0, >=0 or a JSON value: x"},
      {"member wifi_ssid \"open", "unclosed string"},
      {"row 2.9 OK \"0\"", "no check 2.9"},
      {"row 2.1.0 FINE \"wired\"", "no status FINE"},
      {"row 2.1.3 OK 36", "the value is not >0, >=0 or a JSON string: 36"},
      {"row 2.1.3 OK \"36\" note", "the note is not a JSON string"},
      {"log INFO \"x\" {\"a\": 1", "unclosed"},
      {"dns \"query \" none", "want dns"},
      {"members wifi_ssid \"x\"", "not a hostname, member"},
      {"hostname \"a\" \"b\"", "not a hostname, member"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    ParseRunWant(std::string("# first\n") + c.line + "\n", problems);
    ASSERT_EQ(problems.size(), 1u) << c.line;
    // rfind with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(problems[0].rfind("line 2: ", 0), 0u) << problems[0];
    EXPECT_NE(problems[0].find(c.problem), std::string::npos)
        << c.line << ": " << problems[0];
  }
}

TEST(ExpectedTable, PadsByCharactersAndCutsLongValuesByBytes) {
  Json results = Json::array();
  // The value has 32 characters and is cut to its first 27 plus "...", 30 in all. The dash in the
  // metric is three bytes in UTF-8 but has to be padded as one character, or the status column
  // would shift.
  results.push_back({{"id", "2.1.1"},
                     {"metric", "WiFi \u2014 SSID"},
                     {"status", "OK"},
                     {"value", "abcdefghijklmnopqrstuvwxyz012345"}});
  // A "<nil>" value is shown as "-", and the note follows the value column.
  results.push_back({{"id", "2.1.7"},
                     {"metric", "Wired \u2014 link speed"},
                     {"status", "N/A"},
                     {"value", "<nil>"},
                     {"note", "N/A (wifi)"}});
  std::string t = ExpectedTable(results, "linux", "arm", "probe-7");
  EXPECT_NE(t.find("2.1.1    WiFi \u2014 SSID                    OK         "
                   "abcdefghijklmnopqrstuvwxyz0... \n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("2.1.7    Wired \u2014 link speed             N/A        -"
                   "                              N/A (wifi)\n"),
            std::string::npos)
      << t;
  // Two rows but 1/1: the N/A row counts neither as a success nor towards the total.
  EXPECT_TRUE(t.ends_with("\n1/1 on linux/arm (probe-7)\n\n")) << t;
}

struct Fault {
  const char* name;
  std::function<void(Captured&)> plant;
  const char* finding;  // a problem line must contain this
};

TEST(CheckRun, FindsEachPlantedFault) {
  const Fault faults[] = {
      {"non-zero exit", [](Captured& c) { c.exit_status = 3; },
       "exit status: 3"},
      {"members out of order",
       [](Captured& c) {
         // Swaps two neighbours and keeps their values, so the report stays valid JSON and only
         // the order is wrong.
         Replace(c.out, "  \"os\": \"linux\",\n  \"arch\": \"arm\",",
                 "  \"arch\": \"arm\",\n  \"os\": \"linux\",");
       },
       "not the 47 in order"},
      {"debug record on stdout",
       [](Captured& c) {
         // The line goes into both standard output and agent.log. In one alone it would also make
         // the two differ, which is a fault of its own further down.
         std::string line =
             "{\"time\":\"2025-03-04T06:06:06Z\",\"level\":\"DEBUG\",\"msg\":"
             "\"x\"}\n";
         c.out = line + c.out;
         c.agent_log = line + *c.agent_log;
       },
       "level must be INFO, WARN or ERROR"},
      {"agent.log short of a line",
       [](Captured& c) {
         // Keeps the first line with its line end; the + 1 takes in the newline itself.
         c.agent_log = c.agent_log->substr(0, c.agent_log->find('\n') + 1);
       },
       "agent.log: differs"},
      {"agent.log missing", [](Captured& c) { c.agent_log.reset(); },
       "agent.log: missing"},
      {"logger announcement elsewhere",
       [](Captured& c) { c.data_dir = "/elsewhere"; },
       "no INFO record \"Default logger set\""},
      {"source path not shortened",
       [](Captured& c) {
         Replace(c.out, "\"/internal/stats/package.cc\"",
                 "\"/work/src/internal/stats/package.cc\"");
         Replace(*c.agent_log, "\"/internal/stats/package.cc\"",
                 "\"/work/src/internal/stats/package.cc\"");
       },
       "source file not shortened"},
      {"wrong summary count",
       [](Captured& c) { Replace(c.err, "29/29 on", "28/29 on"); },
       "stderr: does not end with the table"},
      {"unescaped <nil>",
       [](Captured& c) { Replace(c.out, "\\u003cnil\\u003e", "<nil>"); },
       "unescaped <, > or &"},
      {"report value the scenario fixes",
       [](Captured& c) {
         Replace(c.out, "\"wired_mtu\": 1500", "\"wired_mtu\": 1400");
       },
       "report wired_mtu: is 1400, want 1500"},
      {"row status the scenario fixes",
       [](Captured& c) {
         // Many rows can have the status "OK", so the text to replace starts at the id, which ties
         // the change to row 2.1.8.
         Replace(
             c.out,
             "\"id\": \"2.1.8\",\n      \"metric\": \"Wired \u2014 duplex\",\n"
             "      \"status\": \"OK\"",
             "\"id\": \"2.1.8\",\n      \"metric\": \"Wired \u2014 duplex\",\n"
             "      \"status\": \"PARTIAL\"");
       },
       "row 2.1.8: status \"PARTIAL\", want OK"},
      {"row value apart from the report",
       [](Captured& c) {
         // Only the report member changes. The result row still says 0.113, so the two no longer
         // agree.
         Replace(c.out, "\"gateway_latency_ms\": 0.113",
                 "\"gateway_latency_ms\": 0.2");
       },
       "result 31 (2.3.2): value \"0.113\" is not the number 0.2"},
      {"empty note written",
       [](Captured& c) {
         // The line has no comma after "1000", so the value is the last member of its result.
         // Adding the comma along with the note keeps the JSON valid.
         Replace(c.out, "\"value\": \"1000\"\n",
                 "\"value\": \"1000\",\n      \"note\": \"\"\n");
       },
       "empty note written"},
      {"no report",
       [](Captured& c) { c.out = c.out.substr(0, c.out.find("\n{\n") + 1); },
       "no JSON report"},
      {"resolver never asked", [](Captured& c) { c.dns_log = ""; },
       "gateway dns log: 0 queries"},
      {"time outside the run",
       [](Captured& c) {
         // A window of ten seconds that does not hold the times of the captured run.
         c.started = 1700000000;
         c.ended = 1700000010;
       },
       "lies outside the run"},
      {"forbidden warning",
       [](Captured& c) {
         // WARN is an accepted level, so here it is the message that must be found, not the level
         // as in the DEBUG case.
         std::string line =
             "{\"time\":\"2025-03-04T06:06:06Z\",\"level\":\"WARN\",\"msg\":"
             "\"Unable to get "
             "default gateway interface\",\"service\":\"stats\"}\n";
         c.out = line + c.out;
         c.agent_log = line + *c.agent_log;
       },
       "unexpected record"},
      {"two-decimal text off",
       [](Captured& c) {
         // Both texts are the same number, so a comparison by number alone would miss this fault.
         Replace(c.out, "\"value\": \"3.10\"", "\"value\": \"3.1\"");
       },
       "value 3.1 is not the two-decimal text of 3.1"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    // A fresh copy for each fault, so they do not add up from one turn to the next.
    Captured c = WiredRun();
    f.plant(c);
    auto problems = CheckRun(WiredWant(), c);
    // One change can break several rules at once, so it is enough that one problem line holds the
    // expected text; the others are not looked at.
    bool found = false;
    for (const auto& p : problems)
      found = found || p.find(f.finding) != std::string::npos;
    EXPECT_TRUE(found) << "want a problem containing \"" << f.finding
                       << "\", got:\n"
                       << Joined(problems);
  }
}

}  // namespace
}  // namespace lumor::e2e
