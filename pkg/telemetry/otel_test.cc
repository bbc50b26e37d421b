/*
 * Runs records through the bridge into a recording provider and compares what was emitted with the
 * expected fields. Attribute trees are rendered to one string first, so a single comparison covers
 * order, nesting and values. The other tests cover a bridge with no provider and the limits of the
 * severity mapping.
 */
#include "pkg/telemetry/otel.h"

#include <gtest/gtest.h>

#include "pkg/telemetry/recording_provider.h"

namespace lumor::telemetry {
namespace {

// A compact text of attributes, for comparing whole trees.
std::string Render(const std::vector<slog::Attr>& attrs) {
  // Recurses into groups, so nesting shows as nested braces. Kinds other than string, int64 and
  // group render as "?", and strings are not escaped; a test that needs another kind has to add a
  // case.
  std::string s = "{";
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    const slog::Value& v = attrs[i].value;
    s += (i ? "," : "") + attrs[i].key + ":";
    switch (v.kind()) {
      case slog::Value::Kind::kString:
        s += "\"" + v.string() + "\"";
        break;
      case slog::Value::Kind::kInt64:
        s += std::to_string(v.int64());
        break;
      case slog::Value::Kind::kGroup:
        s += Render(v.group());
        break;
      default:
        s += "?";
    }
  }
  return s + "}";
}

TEST(BridgeHandlerTest, ConvertsRecordAndNestsGroups) {
  auto provider = std::make_shared<RecordingProvider>();
  // The calls build three frames: the top with service, req with a, and inner with nothing of its
  // own.
  slog::Logger log = slog::Logger(NewBridgeHandler("scope-x", provider))
                         .With({slog::String("service", "stats")})
                         .WithGroup("req")
                         .With({slog::Int("a", 1)})
                         .WithGroup("inner");
  slog::Record r;
  r.time =
      std::chrono::system_clock::time_point(std::chrono::seconds(1714558530));
  r.level = slog::Level::kWarn;
  r.message = "Unable to get Disk Stats";
  r.attrs = {slog::String("iface", "eth0"),
             slog::Group("grp", {slog::Int("k", 2)})};
  // The record is passed by value, so r stays intact for the copy below and for the timestamp
  // comparison.
  log.LogRecord(base::Context::Background(), r);

  // With no record attributes, inner stays empty and is dropped, while req survives because it
  // holds a.
  slog::Record bare = r;
  bare.attrs.clear();
  log.LogRecord(base::Context::Background(), bare);

  auto emitted = provider->emitted();
  // Stops the test here on a wrong count, before the elements are indexed.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].scope, "scope-x");
  const LogRecord& out = emitted[0].record;
  EXPECT_EQ(out.timestamp, r.time);
  EXPECT_EQ(out.severity_number, 13);
  EXPECT_EQ(out.severity_text, "WARN");
  EXPECT_EQ(out.body, "Unable to get Disk Stats");
  // The record's attributes land in the innermost group.
  EXPECT_EQ(Render(out.attributes),
            "{service:\"stats\",req:{a:1,inner:{iface:\"eth0\",grp:{k:2}}}}");
  // Without record attributes the innermost group holds nothing and is left
  // out.
  EXPECT_EQ(Render(emitted[1].record.attributes),
            "{service:\"stats\",req:{a:1}}");
}

TEST(BridgeHandlerTest, WithoutProviderEnabledForNoLevel) {
  auto h = NewBridgeHandler("scope-x", nullptr);
  auto ctx = base::Context::Background();
  EXPECT_FALSE(h->Enabled(ctx, slog::Level::kError));
  // A record handed over without asking Enabled first is still reported as success.
  EXPECT_TRUE(h->Handle(ctx, slog::Record{}));
}

TEST(BridgeHandlerTest, SeverityNumbers) {
  struct Case {
    slog::Level level;
    int want;
  };
  // The last two rows leave the range on both sides: -100 + 9 = -91 is raised to 1, and 100 + 9 =
  // 109 is lowered to 24.
  const Case cases[] = {{slog::Level::kDebug, 5},
                        {slog::Level::kInfo, 9},
                        {slog::Level::kWarn, 13},
                        {slog::Level::kError, 17},
                        {static_cast<slog::Level>(-100), 1},
                        {static_cast<slog::Level>(100), 24}};
  for (const auto& c : cases)
    EXPECT_EQ(SeverityOf(c.level), c.want) << static_cast<int>(c.level);
}

}  // namespace
}  // namespace lumor::telemetry
