/*
 * Checks the bridge by logging through it into a recording provider and comparing what was
 * emitted. Render flattens a value tree to text, so one string comparison covers keys, nesting,
 * order and value kinds. Further tests cover the clamping of severities and a global logger that
 * was obtained before its provider was installed. That last test changes process-wide state and
 * ends with no provider installed.
 */
#include "pkg/telemetry/bridge.h"

#include <gtest/gtest.h>

#include <limits>

#include "pkg/telemetry/recording_provider.h"

namespace lumor::telemetry {
namespace {

// A compact text of a value, for comparing whole attribute trees.
std::string Render(const LogValue& v);

// Members are written in stored order, not sorted, so the expected texts also fix the order in
// which the bridge appends attributes.
std::string Render(const LogValue::Map& m) {
  std::string s = "{";
  for (std::size_t i = 0; i < m.size(); ++i) {
    s += (i ? "," : "") + m[i].key + ":" + Render(m[i].value);
  }
  return s + "}";
}

std::string Render(const LogValue& v) {
  switch (v.kind()) {
    case LogValue::Kind::kEmpty:
      return "empty";
    case LogValue::Kind::kString:
      // The quotes keep the text "5" apart from the integer 5.
      return "\"" + v.string() + "\"";
    case LogValue::Kind::kBool:
      return v.boolean() ? "true" : "false";
    case LogValue::Kind::kInt64:
      return std::to_string(v.int64());
    case LogValue::Kind::kDouble:
      // The prefix marks a double: 1.0 renders as d1.000000, which cannot be mistaken for the
      // integer 1.
      return "d" + std::to_string(v.float64());
    case LogValue::Kind::kArray: {
      std::string s = "[";
      for (std::size_t i = 0; i < v.array().size(); ++i)
        s += (i ? "," : "") + Render(v.array()[i]);
      return s + "]";
    }
    case LogValue::Kind::kMap:
      return Render(v.map());
  }
  return "?";
}

TEST(BridgeHandlerTest, ConvertsRecordToLogDataModel) {
  auto provider = std::make_shared<RecordingProvider>();
  // Builds three levels: service at the top, a in req, and inner with nothing of its own.
  slog::Logger log = slog::Logger(NewBridgeHandler("scope-x", provider))
                         .With({slog::String("service", "stats")})
                         .WithGroup("req")
                         .With({slog::Int("a", 1)})
                         .WithGroup("inner");
  // A record built by hand has a fixed time, which lets the timestamp be compared exactly.
  slog::Record r;
  r.time =
      std::chrono::system_clock::time_point(std::chrono::seconds(1714558530));
  r.level = slog::Level::kWarn;
  r.message = "Unable to get Disk Stats";
  r.source = slog::Source{"f", "x.cc", 3};
  // Covers an unsigned value too large for a signed integer, an empty group that must vanish from
  // grp, and a group without a name whose member joins the enclosing level.
  r.attrs = {
      slog::Uint64("big", std::numeric_limits<std::uint64_t>::max()),
      slog::Uint64("u", 5),
      slog::Float64("d", 1.5),
      slog::Bool("b", true),
      slog::Duration("took", std::chrono::milliseconds(1500)),
      slog::Float64s("list", {1, 2}),
      slog::Group("grp", {slog::String("k", "v"), slog::Group("none", {})}),
      slog::Group("", {slog::Int("inl", 2)})};
  log.LogRecord(base::Context::Background(), r);

  // Sent through the same logger, this also shows that the first record's attributes did not stay
  // in the handler.
  slog::Record bare = r;
  bare.attrs.clear();
  log.LogRecord(base::Context::Background(), bare);

  auto emitted = provider->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].scope, "scope-x");
  const LogRecord& out = emitted[0].record;
  EXPECT_EQ(out.timestamp, r.time);
  EXPECT_EQ(out.severity_number, kSeverityWarn);
  EXPECT_EQ(out.severity_text, "WARN");
  EXPECT_EQ(Render(out.body), "\"Unable to get Disk Stats\"");
  // The record's attributes land in the innermost group.
  EXPECT_EQ(
      Render(out.attributes),
      "{service:\"stats\",req:{a:1,inner:{big:\"18446744073709551615\",u:5,"
      "d:d1.500000,b:true,took:1500000000,list:[d1.000000,d2.000000],grp:{k:"
      "\"v\"},"
      "inl:2}}}");
  // Without record attributes the innermost group has no members and is left
  // out.
  EXPECT_EQ(Render(emitted[1].record.attributes),
            "{service:\"stats\",req:{a:1}}");
}

TEST(BridgeHandlerTest, SeverityNumbers) {
  struct Case {
    slog::Level level;
    int want;
  };
  // The last two levels fall outside the range: -100 + 9 is -91 and 100 + 9 is 109, so they end at
  // the lowest and highest severity.
  const Case cases[] = {{slog::Level::kDebug, kSeverityDebug},
                        {slog::Level::kInfo, kSeverityInfo},
                        {slog::Level::kWarn, kSeverityWarn},
                        {slog::Level::kError, kSeverityError},
                        {static_cast<slog::Level>(-100), kSeverityTrace},
                        {static_cast<slog::Level>(100), kSeverityMax}};
  for (const auto& c : cases)
    EXPECT_EQ(SeverityOf(c.level), c.want) << static_cast<int>(c.level);
}

TEST(GlobalLoggerProviderTest, LoggersFollowTheInstalledProvider) {
  // Obtained while no provider is installed, which the first Enabled check relies on; the same
  // logger object is used throughout.
  auto global_logger = GetLoggerProvider()->Logger({"early", ""});
  auto ctx = base::Context::Background();
  EXPECT_FALSE(global_logger->Enabled(ctx, kSeverityError));
  global_logger->Emit(ctx, LogRecord{});  // dropped: nothing installed

  auto provider = std::make_shared<RecordingProvider>();
  SetLoggerProvider(provider);
  EXPECT_TRUE(global_logger->Enabled(ctx, kSeverityInfo));
  LogRecord rec;
  rec.body = LogValue::String("after");
  global_logger->Emit(ctx, rec);

  // Null uninstalls the provider, so the logger is disabled again and the next Emit must not reach
  // the recorder.
  SetLoggerProvider(nullptr);
  EXPECT_FALSE(global_logger->Enabled(ctx, kSeverityError));
  global_logger->Emit(ctx, rec);

  auto emitted = provider->emitted();
  // Of the three Emit calls, just the one made while the provider was installed is recorded.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].scope, "early");
  EXPECT_EQ(Render(emitted[0].record.body), "\"after\"");
}

}  // namespace
}  // namespace lumor::telemetry
