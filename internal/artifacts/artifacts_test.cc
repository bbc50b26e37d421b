/*
 * Checks how the retention variable's text becomes a component's delay limit, and what start-up
 * builds around it. A fake environment lookup feeds each text in, and a recording handler under
 * the component's logger captures the warnings, so a case can check both the stored duration and
 * the log output. The process-wide Init and Process are not exercised.
 */
#include "internal/artifacts/artifacts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "pkg/slog/recording.h"

namespace lumor::artifacts {
namespace {

using namespace std::chrono_literals;

// Captures the text by value, because the returned lookup outlives this call's parameter. An
// absent optional stands for an unset variable, distinct from one set to an empty string.
base::EnvLookup Env(std::optional<std::string> retention) {
  return [retention](std::string_view name) -> std::optional<std::string> {
    if (name == "LUMOR_MAX_DELAY_ARTIFACTS") return retention;
    return std::nullopt;
  };
}

constexpr char kConversion[] = "error while converting to number";
constexpr char kMaximum[] =
    "maximum value for LUMOR_MAX_DELAY_ARTIFACTS is 72 hours";

TEST(SetArtifactsRetentionTest, Values) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::nanoseconds want;
    const char* warning;  // nullptr: no record
  };
  // The limit is inclusive: 259200 s is 72 * 3600 and is kept, while one second more is refused.
  // 2147483647 still fits int, so it fails on the limit; 2147483648 already fails in parsing.
  const Case cases[] = {
      {std::nullopt, 8h, nullptr},
      {"", 8h, nullptr},
      {"259200", 72h, nullptr},
      {"259201", 8h, kMaximum},
      {"3600", 1h, nullptr},
      {"0", 0s, nullptr},
      {"-60", -1min, nullptr},
      {"+60", 60s, nullptr},
      {"007", 7s, nullptr},
      {"-2147483648", -2147483648s, nullptr},
      {"2147483647", 8h, kMaximum},
      {"10m", 8h, kConversion},
      {"1.5", 8h, kConversion},
      {"   ", 8h, kConversion},
      {" 60", 8h, kConversion},
      {"60 ", 8h, kConversion},
      {"+", 8h, kConversion},
      {"-", 8h, kConversion},
      {"+-5", 8h, kConversion},
      {"0x10", 8h, kConversion},
      {"3000000000", 8h,
       kConversion},  // beyond int: a failed parse, not the 72-hour warning
      {"2147483648", 8h, kConversion},
      {"-2147483649", 8h, kConversion},
      {"99999999999999999999999", 8h, kConversion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // A new recorder and component per row keep earlier records and durations out of this row's
    // checks.
    auto rec = std::make_shared<slog::RecordingHandler>();
    Component comp{slog::Logger(rec)};
    setArtifactsRetention(comp, Env(c.value));
    EXPECT_EQ(comp.maxDelayArtifacts, c.want);
    auto records = rec->records();
    if (c.warning == nullptr) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, slog::Level::kWarn);
    EXPECT_EQ(records[0].message, c.warning);
    // Compares pointers, which works because the rows name this same array. Such rows all have a
    // value, so dereferencing it below is valid.
    if (c.warning == kConversion) {
      ASSERT_EQ(records[0].attrs.size(), 1u);
      EXPECT_EQ(records[0].attrs[0].key, "error");
      const std::string& err = records[0].attrs[0].value.string();
      EXPECT_NE(err.find("\"" + *c.value + "\""), std::string::npos) << err;
    } else {
      EXPECT_TRUE(records[0].attrs.empty());
    }
  }
}

TEST(SetArtifactsRetentionTest, RefusedValueKeepsThePreviousOne) {
  auto rec = std::make_shared<slog::RecordingHandler>();
  Component comp{slog::Logger(rec)};
  // Differs from the 8-hour default, so a refusal that reset the field would show.
  comp.maxDelayArtifacts = 2h;
  setArtifactsRetention(comp, Env("259201"));
  EXPECT_EQ(comp.maxDelayArtifacts, 2h);
  setArtifactsRetention(comp, Env("abc"));
  EXPECT_EQ(comp.maxDelayArtifacts, 2h);
  EXPECT_EQ(rec->records().size(), 2u);
}

TEST(StartTest, QueuesAndRetentionThroughTheComponentLogger) {
  auto rec = std::make_shared<slog::RecordingHandler>();
  slog::Logger logger =
      slog::Logger(rec).With({slog::String("service", "artifacts")});
  // "10m" is refused, which makes Start log the one record examined below.
  std::unique_ptr<Component> c = Start(logger, Env("10m"));
  ASSERT_NE(c->artifactQueue, nullptr);
  ASSERT_NE(c->artifactDelayQueue, nullptr);
  EXPECT_EQ(c->artifactQueue->capacity(), 10000u);
  EXPECT_EQ(c->artifactDelayQueue->capacity(), 10u);
  EXPECT_EQ(c->maxDelayArtifacts, 8h);
  auto records = rec->records();
  ASSERT_EQ(records.size(), 1u);
  auto service = slog::RecordingHandler::Find(records[0], "service");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->string(), "artifacts");

  // The delay queue holds ten maps and refuses the eleventh without waiting.
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(c->artifactDelayQueue->TrySend(DelayMap{{"k", {{1u, 1s}}}}));
  EXPECT_FALSE(c->artifactDelayQueue->TrySend(DelayMap{}));
}

}  // namespace
}  // namespace lumor::artifacts
