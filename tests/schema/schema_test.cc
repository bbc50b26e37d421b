#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/schema/schema_validator.h"

namespace lumor::schema {
namespace {

using nlohmann::json;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Validator MustLoad(const json& schema) {
  std::string error;
  auto v = Validator::Load(schema, &error);
  if (!v) {
    ADD_FAILURE() << "schema refused: " << error;
    return *Validator::Load(json(true), nullptr);
  }
  return *v;
}

// ---------------------------------------------------------------------------
// The validator on small schemas.

struct Case {
  const char* name;
  const char* schema;
  const char* doc;
  const char* want;  // "" when the document is valid, else a part of the
                     // "<path>: <message>" text of the expected violation
};

TEST(ValidatorTest, Keywords) {
  const Case cases[] = {
      {.name = "type name",
       .schema = R"({"type":"string"})",
       .doc = R"("x")",
       .want = ""},
      {.name = "type mismatch",
       .schema = R"({"type":"string"})",
       .doc = "1",
       .want = "(root): type is integer, want string"},
      {.name = "nullable accepts null",
       .schema = R"({"type":["integer","null"]})",
       .doc = "null",
       .want = ""},
      {.name = "nullable accepts its type",
       .schema = R"({"type":["integer","null"]})",
       .doc = "-7",
       .want = ""},
      {.name = "nullable refuses other types",
       .schema = R"({"type":["integer","null"]})",
       .doc = R"("7")",
       .want = "type is string, want integer or null"},
      {.name = "integral float is an integer",
       .schema = R"({"type":"integer"})",
       .doc = "3.0",
       .want = ""},
      {.name = "fraction is no integer",
       .schema = R"({"type":"integer"})",
       .doc = "3.5",
       .want = "want integer"},
      {.name = "integer is a number",
       .schema = R"({"type":"number"})",
       .doc = "87",
       .want = ""},
      {.name = "boolean is no number",
       .schema = R"({"type":"number"})",
       .doc = "true",
       .want = "type is boolean"},
      {.name = "enum member",
       .schema = R"({"enum":["OK","N/A",null]})",
       .doc = "null",
       .want = ""},
      {.name = "enum outsider",
       .schema = R"({"enum":["OK","N/A"]})",
       .doc = R"("ok")",
       .want = R"("ok" is not one of)"},
      {.name = "enum compares numbers by value",
       .schema = R"({"enum":[1]})",
       .doc = "1.0",
       .want = ""},
      {.name = "const",
       .schema = R"({"const":"linux"})",
       .doc = R"("bsd")",
       .want = R"("bsd" is not "linux")"},
      {.name = "minimum",
       .schema = R"({"minimum":0})",
       .doc = "-1",
       .want = "below the minimum 0"},
      {.name = "maximum",
       .schema = R"({"maximum":100})",
       .doc = "100.5",
       .want = "above the maximum 100"},
      {.name = "bounds ignore other types",
       .schema = R"({"minimum":0})",
       .doc = R"("-1")",
       .want = ""},
      {.name = "minLength counts code points",
       .schema = R"({"minLength":2})",
       .doc = "\"\xE2\x80\x94\"",
       .want = "shorter than 2"},
      {.name = "minLength met",
       .schema = R"({"minLength":1})",
       .doc = "\"\xE2\x80\x94\"",
       .want = ""},
      {.name = "pattern is unanchored",
       .schema = R"({"pattern":"[0-9]Z"})",
       .doc = R"("07Z!")",
       .want = ""},
      {.name = "pattern anchored",
       .schema = R"({"pattern":"^[0-9]+$"})",
       .doc = R"("12a")",
       .want = "does not match"},
      {.name = "required",
       .schema = R"({"required":["a","b"]})",
       .doc = R"({"a":1})",
       .want = R"(missing required member "b")"},
      {.name = "properties apply to present members",
       .schema = R"({"properties":{"a":{"type":"string"}}})",
       .doc = R"({"a":1})",
       .want = "/a: type is integer"},
      {.name = "additional members allowed by default",
       .schema = R"({"properties":{"a":{}}})",
       .doc = R"({"b":1})",
       .want = ""},
      {.name = "additionalProperties false",
       .schema = R"({"properties":{"a":{}},"additionalProperties":false})",
       .doc = R"({"a":1,"b/c":2})",
       .want = R"(/b~1c: member "b/c" is not allowed)"},
      {.name = "additionalProperties schema",
       .schema = R"({"additionalProperties":{"type":"boolean"}})",
       .doc = R"({"x":true,"y":0})",
       .want = "/y: type is integer"},
      {.name = "items",
       .schema = R"({"items":{"type":"string"}})",
       .doc = R"(["a","b",3])",
       .want = "/2: type is integer"},
      {.name = "prefixItems then items",
       .schema =
           R"({"prefixItems":[{"const":"id"}],"items":{"type":"integer"}})",
       .doc = R"(["id",1,"2"])",
       .want = "/2: type is string"},
      {.name = "prefixItems position",
       .schema = R"({"prefixItems":[{"const":"id"}]})",
       .doc = R"(["ix"])",
       .want = R"(/0: "ix" is not "id")"},
      {.name = "minItems",
       .schema = R"({"minItems":2})",
       .doc = "[1]",
       .want = "1 items, want at least 2"},
      {.name = "maxItems",
       .schema = R"({"maxItems":1})",
       .doc = "[1,2]",
       .want = "2 items, want at most 1"},
      {.name = "false schema",
       .schema = R"({"properties":{"a":false}})",
       .doc = R"({"a":null})",
       .want = "/a: no value is allowed"},
      {.name = "nested path",
       .schema =
           R"({"properties":{"r":{"items":{"properties":{"s":{"enum":["OK"]}}}}}})",
       .doc = R"({"r":[{"s":"OK"},{"s":"BAD"}]})",
       .want = "/r/1/s: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Validator v = MustLoad(json::parse(c.schema));
    std::string got = FormatViolations(v.Validate(json::parse(c.doc)));
    if (std::string(c.want).empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
  }
}

TEST(ValidatorTest, ReportsEveryViolation) {
  Validator v = MustLoad(json::parse(
      R"({"type":"object","required":["a","b"],
          "properties":{"c":{"type":"string"}},"additionalProperties":false})"));
  auto got = v.Validate(json::parse(R"({"c":1,"d":2})"));
  EXPECT_EQ(FormatViolations(got),
            "(root): missing required member \"a\"\n"
            "(root): missing required member \"b\"\n"
            "/c: type is integer, want string\n"
            "/d: member \"d\" is not allowed\n");
}

// A keyword the validator does not implement must not be skipped silently.
TEST(ValidatorTest, RefusesWhatItCannotCheck) {
  const struct {
    const char* schema;
    const char* want;
  } cases[] = {
      {R"({"oneOf":[{"type":"string"}]})", R"(/oneOf: keyword "oneOf")"},
      {R"({"$ref":"#/$defs/x"})", R"(keyword "$ref")"},
      {R"({"format":"date-time"})", R"(keyword "format")"},
      {R"({"properties":{"a":{"exclusiveMinimum":0}}})",
       R"(/properties/a/exclusiveMinimum)"},
      {R"({"items":[{"type":"string"}]})", "/items: a schema must be"},
      {R"({"type":"int"})", "unknown type"},
      {R"({"type":[]})", "non-empty array"},
      {R"({"type":["string","string"]})", "unique"},
      {R"({"required":"a"})", "required must be an array"},
      {R"({"minItems":-1})", "non-negative integer"},
      {R"({"pattern":"("})", "pattern does not compile"},
      {R"({"$schema":"http://json-schema.org/draft-07/schema#"})", "2020-12"},
      {R"({"properties":{"a":{"$schema":"https://json-schema.org/draft/2020-12/schema"}}})",
       "/properties/a/$schema"},
      {R"("string")", "(root): a schema must be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    std::string error;
    EXPECT_FALSE(Validator::Load(json::parse(c.schema), &error).has_value());
    EXPECT_NE(error.find(c.want), std::string::npos) << error;
  }
}

TEST(LastJsonDocumentTest, TakesTheReportAfterTheLogLines) {
  auto doc = LastJsonDocument(
      "{\"level\":\"INFO\",\"msg\":\"a\"}\n"
      "{\"level\":\"INFO\",\"msg\":\"b {\"}\n"
      "{\n  \"os\": \"linux\",\n  \"nested\": {\n    \"x\": [1]\n  }\n}\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc, json::parse(R"({"os":"linux","nested":{"x":[1]}})"));
}

TEST(LastJsonDocumentTest, Edges) {
  EXPECT_FALSE(LastJsonDocument("").has_value());
  EXPECT_FALSE(LastJsonDocument("no json here\n").has_value());
  // A report cut short leaves the last log line as the last document.
  auto doc = LastJsonDocument("{\"msg\":\"a\"}\n{\n  \"os\": \"li");
  EXPECT_FALSE(doc.has_value());
  doc = LastJsonDocument("{\"msg\":\"a\"}\n{\"msg\":\"b\"}");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["msg"], "b");
}

// ---------------------------------------------------------------------------
// The report's schema.

class ReportSchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto v = Validator::LoadFile(REPORT_SCHEMA, &error);
    ASSERT_TRUE(v.has_value()) << error;
    validator_ = std::move(v);
    auto doc = LastJsonDocument(
        ReadAll(std::filesystem::path(TESTDATA_DIR) / "stdout_wifi.txt"));
    ASSERT_TRUE(doc.has_value());
    wifi_ = *doc;
  }
  std::optional<Validator> validator_;
  json wifi_;
};

TEST_F(ReportSchemaTest, NamesAndRequiresAll47MembersAndNoOther) {
  const json& s = validator_->schema();
  EXPECT_EQ(s["properties"].size(), 47u);
  ASSERT_EQ(s["required"].size(), 47u);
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
  EXPECT_EQ(FormatViolations(validator_->Validate(wifi_)), "");
  auto none = json::parse(
      ReadAll(std::filesystem::path(TESTDATA_DIR) / "report_no_network.json"));
  EXPECT_EQ(FormatViolations(validator_->Validate(none)), "");
}

// Faults a report could carry, each of which the schema must catch.
TEST_F(ReportSchemaTest, CatchesFaultyReports) {
  const struct {
    const char* name;
    std::function<void(json&)> mutate;
    const char* want;
  } cases[] = {
      {"member missing", [](json& r) { r.erase("local_interface_flaps"); },
       R"(missing required member "local_interface_flaps")"},
      {"unknown member", [](json& r) { r["wifi_signal"] = -50; },
       R"(/wifi_signal: member "wifi_signal" is not allowed)"},
      {"absent any member written as text",
       [](json& r) { r["wired_mtu"] = "<nil>"; },
       "/wired_mtu: type is string, want integer or null"},
      {"number written as text",
       [](json& r) { r["gateway_latency_ms"] = "0.113"; },
       "/gateway_latency_ms: type is string"},
      {"null in a plain member",
       [](json& r) { r["connection_type"] = nullptr; },
       "/connection_type: type is null, want string"},
      {"unsigned figure below zero", [](json& r) { r["system_net_recv"] = -8; },
       "/system_net_recv: -8 is below the minimum 0"},
      {"fractional byte count",
       [](json& r) { r["process_mem_rss"] = 1048576.5; },
       "/process_mem_rss: type is number, want integer"},
      {"battery flag as text",
       [](json& r) { r["power_is_charging"] = "false"; },
       "/power_is_charging: type is string"},
      {"time with fraction and offset",
       [](json& r) { r["time"] = "2025-03-04T05:06:07.123+01:00"; }, "/time: "},
      {"loss above 100", [](json& r) { r["gateway_packet_loss_pct"] = 120; },
       "/gateway_packet_loss_pct: 120 is above the maximum 100"},
      {"37 results", [](json& r) { r["results"].erase(37); },
       "/results: 37 items, want at least 38"},
      {"39 results", [](json& r) { r["results"].push_back(r["results"][0]); },
       "/results: 39 items, want at most 38"},
      {"unknown status", [](json& r) { r["results"][3]["status"] = "FAIL"; },
       R"(/results/3/status: "FAIL" is not one of)"},
      {"empty note written", [](json& r) { r["results"][0]["note"] = ""; },
       "/results/0/note: text \"\" is shorter than 1"},
      {"result without value", [](json& r) { r["results"][5].erase("value"); },
       R"(/results/5: missing required member "value")"},
      {"value as a number", [](json& r) { r["results"][2]["value"] = 1; },
       "/results/2/value: type is integer, want string"},
      {"extra result member", [](json& r) { r["results"][1]["error"] = "x"; },
       R"(/results/1/error: member "error" is not allowed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json report = wifi_;
    c.mutate(report);
    std::string got = FormatViolations(validator_->Validate(report));
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
  }
}

// ---------------------------------------------------------------------------
// The real binary, in a network namespace of its own that has only a loopback
// interface (down), so nothing it probes leaves the namespace.

int RunShell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

TEST(RealReportTest, ValidatesAgainstTheSchema) {
  if (RunShell("unshare -n true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "unshare -n is not permitted here";
  }
  std::string error;
  auto validator = Validator::LoadFile(REPORT_SCHEMA, &error);
  ASSERT_TRUE(validator.has_value()) << error;

  auto dir = std::filesystem::temp_directory_path() /
             ("metricstest-schema-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data");
  // A clean environment: the run must not depend on the caller's settings.
  // timeout bounds the run; the snapshots themselves take about a second.
  std::string command =
      "timeout -k 5 90 unshare -n env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "
      "LUMOR_DATA=" +
      Quote((dir / "data").string()) + " " + METRICSTEST_COMMAND + " >" +
      Quote((dir / "out").string()) + " 2>" + Quote((dir / "err").string());
  int status = RunShell(command);
  std::string out = ReadAll(dir / "out");
  std::string err = ReadAll(dir / "err");
  std::filesystem::remove_all(dir);

  ASSERT_EQ(status, 0) << "stderr:\n" << err;
  auto report = LastJsonDocument(out);
  ASSERT_TRUE(report.has_value()) << "stdout:\n" << out;
  auto violations = validator->Validate(*report);
  EXPECT_TRUE(violations.empty()) << FormatViolations(violations) << "report:\n"
                                  << report->dump(2);
}

}  // namespace
}  // namespace lumor::schema
