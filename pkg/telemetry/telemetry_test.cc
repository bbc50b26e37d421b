#include "pkg/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "pkg/slog/json_handler.h"
#include "pkg/slog/recording.h"
#include "pkg/telemetry/otel.h"
#include "pkg/telemetry/recording_provider.h"

namespace lumor::telemetry {
namespace {

void setGate(std::uint32_t gate, slog::Level min = slog::Level::kInfo) {
  telemetryGate.store(gate);
  telemetryMinLevel.store(min, std::memory_order_relaxed);
}

// Stands in for the log output in memory. Each successful Write becomes one entry, so the size
// checks below count writes and rely on the JSON handler writing a record in one call.
class LinesWriter : public base::Writer {
 public:
  base::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // A failing write stores nothing. FailingJsonWriterEndsFanOut compares this exact message, so
    // change both together.
    if (fail_)
      return base::Error::New("write /dev/full: no space left on device");
    lines_.emplace_back(data);
    return {};
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // There is no way back: once set, each later write fails until the next case makes a new writer.
  void set_fail() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }

 private:
  mutable std::mutex mu_;
  bool fail_ = false;
  std::vector<std::string> lines_;
};

// Installs a recording provider and resets the process-wide gate state
// around each case.
class FanOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<RecordingProvider>();
    SetLoggerProvider(provider_);
    setGate(0);
    out_ = std::make_shared<LinesWriter>();
  }
  void TearDown() override {
    SetLoggerProvider(nullptr);
    setGate(0);
  }

  // The agent's arrangement: JSON handler first, then the gated bridge.
  slog::Logger AgentLogger() {
    return slog::Logger(NewOTelMultiHandler(
        slog::NewJsonHandler(out_, {.level = slog::Level::kInfo})));
  }

  std::shared_ptr<RecordingProvider> provider_;
  std::shared_ptr<LinesWriter> out_;
};

// The JSON handler and the closed gate see the same warning; exactly one line shows that the
// fan-out does not write twice.
TEST_F(FanOutTest, GateClosedWarnWrittenOnceNeverBridged) {
  slog::Logger log = AgentLogger().With({slog::String("service", "stats")});
  log.Warn("Unable to get Disk Stats");
  ASSERT_EQ(out_->lines().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(out_->lines()[0])["msg"],
            "Unable to get Disk Stats");
  EXPECT_TRUE(provider_->emitted().empty());
}

TEST_F(FanOutTest, GateOpenMinimumWarn) {
  setGate(1, slog::Level::kWarn);
  slog::Logger log = AgentLogger().With({slog::String("service", "stats")});

  log.Info("info record");
  EXPECT_EQ(out_->lines().size(), 1u);
  EXPECT_TRUE(provider_->emitted().empty());

  log.Warn("warn record");
  EXPECT_EQ(out_->lines().size(), 2u);
  auto emitted = provider_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].scope, "lumor-agent");
  EXPECT_EQ(emitted[0].record.severity_number, 13);
  EXPECT_EQ(emitted[0].record.body, "warn record");
  ASSERT_EQ(emitted[0].record.attributes.size(), 1u);
  EXPECT_EQ(emitted[0].record.attributes[0].key, "service");
}

TEST_F(FanOutTest, FailingJsonWriterEndsFanOut) {
  setGate(1);
  out_->set_fail();
  auto h = AgentLogger().handler();
  slog::Record r;
  r.level = slog::Level::kError;
  r.message = "m";
  auto st = h->Handle(base::Context::Background(), r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write /dev/full: no space left on device");
  EXPECT_TRUE(provider_->emitted().empty());
}

TEST_F(FanOutTest, WithGroupAppliesToBothChildren) {
  setGate(1);
  slog::Logger log = AgentLogger().WithGroup("req");
  log.Info("m", {slog::Int("a", 1)});
  ASSERT_EQ(out_->lines().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(out_->lines()[0])["req"]["a"], 1);
  auto emitted = provider_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  const auto& attrs = emitted[0].record.attributes;
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].key, "req");
  ASSERT_EQ(attrs[0].value.kind(), slog::Value::Kind::kGroup);
  ASSERT_EQ(attrs[0].value.group().size(), 1u);
  EXPECT_EQ(attrs[0].value.group()[0].key, "a");
}

TEST_F(FanOutTest, GateIsSharedByHandlersDerivedBeforeItOpens) {
  slog::Logger log =
      AgentLogger().With({slog::String("service", "http")}).WithGroup("g");
  log.Error("before");
  setGate(7);
  log.Error("after");
  auto emitted = provider_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].record.body, "after");
  EXPECT_EQ(out_->lines().size(), 2u);
}

TEST_F(FanOutTest, NoProviderInstalledOnlyJsonWrites) {
  SetLoggerProvider(nullptr);
  setGate(1);
  slog::Logger log = AgentLogger();
  EXPECT_TRUE(log.Enabled(slog::Level::kError));
  log.Error("m");
  EXPECT_EQ(out_->lines().size(), 1u);
  EXPECT_TRUE(provider_->emitted().empty());
}

// An empty fan-out accepts a record although it is enabled for no level, and a handler derived
// from it behaves the same way.
TEST(MultiHandlerTest, NoChildren) {
  multiHandler h({});
  auto ctx = base::Context::Background();
  for (auto level : {slog::Level::kDebug, slog::Level::kInfo,
                     slog::Level::kWarn, slog::Level::kError}) {
    EXPECT_FALSE(h.Enabled(ctx, level));
  }
  EXPECT_TRUE(h.Handle(ctx, slog::Record{}));
  EXPECT_TRUE(h.WithAttrs({slog::Int("a", 1)})->Handle(ctx, slog::Record{}));
}

// A child that changes the attributes of the record it is given.
class MutatingHandler : public slog::Handler {
 public:
  bool Enabled(const base::Context&, slog::Level) const override {
    return true;
  }
  base::Status Handle(const base::Context&, slog::Record r) override {
    // Indexes without a check, so a record given to this handler must carry at least one
    // attribute.
    r.attrs[0].value = slog::Value::String("changed");
    r.attrs.push_back(slog::String("added", "x"));
    ++handled;
    return {};
  }
  std::shared_ptr<slog::Handler> WithAttrs(
      std::vector<slog::Attr>) const override {
    return nullptr;
  }
  std::shared_ptr<slog::Handler> WithGroup(std::string) const override {
    return nullptr;
  }
  int handled = 0;
};

TEST(MultiHandlerTest, EachChildGetsItsOwnCopy) {
  auto mutating = std::make_shared<MutatingHandler>();
  auto rec = std::make_shared<slog::RecordingHandler>();
  // The changing child runs before each recording one. The recorder at index 1 gets a copy and the
  // one at index 3 takes the moved record, so both paths are checked for leaked changes. Each
  // handler appears twice, hence two calls counted on one object.
  multiHandler h({mutating, rec, mutating, rec});
  slog::Record r;
  r.message = "m";
  r.attrs = {slog::String("k", "original")};
  ASSERT_TRUE(h.Handle(base::Context::Background(), r));
  EXPECT_EQ(mutating->handled, 2);
  auto seen = rec->records();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    ASSERT_EQ(s.attrs.size(), 1u);
    EXPECT_EQ(s.attrs[0].value.string(), "original");
  }
}

// Counts the calls it gets; enabled from `min` up; may fail.
class CountingHandler : public slog::Handler {
 public:
  // The counters are plain integers without a lock, so use this handler from one thread only.
  explicit CountingHandler(slog::Level min, bool fail = false)
      : min_(min), fail_(fail) {}
  bool Enabled(const base::Context&, slog::Level level) const override {
    ++enabled_calls;
    return level >= min_;
  }
  base::Status Handle(const base::Context&, slog::Record) override {
    ++handled;
    if (fail_) return base::Error::New("child failed");
    return {};
  }
  std::shared_ptr<slog::Handler> WithAttrs(
      std::vector<slog::Attr>) const override {
    return nullptr;
  }
  std::shared_ptr<slog::Handler> WithGroup(std::string) const override {
    return nullptr;
  }
  mutable int enabled_calls = 0;
  int handled = 0;

 private:
  slog::Level min_;
  bool fail_;
};

TEST(MultiHandlerTest, EnabledStopsAtFirstEnabledChildAndHandleSkipsDisabled) {
  auto warn_only = std::make_shared<CountingHandler>(slog::Level::kWarn);
  auto all = std::make_shared<CountingHandler>(slog::Level::kDebug);
  auto never_asked = std::make_shared<CountingHandler>(slog::Level::kDebug);
  multiHandler h({warn_only, all, never_asked});
  auto ctx = base::Context::Background();
  EXPECT_TRUE(h.Enabled(ctx, slog::Level::kInfo));
  // This check has to come before Handle, which asks each child up front and would raise the
  // count.
  EXPECT_EQ(never_asked->enabled_calls, 0);

  slog::Record r;
  r.level = slog::Level::kInfo;
  ASSERT_TRUE(h.Handle(ctx, r));
  EXPECT_EQ(warn_only->handled, 0);
  EXPECT_EQ(all->handled, 1);
  // Despite its name this child does handle the record: only Enabled stops at the first match,
  // while Handle goes on to each enabled child.
  EXPECT_EQ(never_asked->handled, 1);
}

TEST(MultiHandlerTest, FirstErrorEndsFanOut) {
  auto ok = std::make_shared<CountingHandler>(slog::Level::kDebug);
  auto failing = std::make_shared<CountingHandler>(slog::Level::kDebug, true);
  auto after = std::make_shared<CountingHandler>(slog::Level::kDebug);
  multiHandler h({ok, failing, after});
  auto st = h.Handle(base::Context::Background(), slog::Record{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "child failed");
  EXPECT_EQ(ok->handled, 1);
  EXPECT_EQ(after->handled, 0);
}

// Built without a provider, the agent logger never reaches the telemetry
// branch, even with the gate open and a provider installed afterwards; the
// loggers derived from it each write only their own attributes.
TEST_F(FanOutTest, NoProviderAtBuildNeverBridgedSiblingsKeepTheirAttributes) {
  SetLoggerProvider(nullptr);
  setGate(1);
  slog::Logger agent = AgentLogger();
  SetLoggerProvider(provider_);
  slog::Logger stats = agent.With({slog::String("service", "stats")});
  slog::Logger http =
      agent.With({slog::String("service", "http")}).WithGroup("req");
  stats.Warn("a");
  http.Error("b", {slog::Int("n", 1)});
  agent.Info("c");
  auto lines = out_->lines();
  ASSERT_EQ(lines.size(), 3u);
  auto a = nlohmann::json::parse(lines[0]);
  auto b = nlohmann::json::parse(lines[1]);
  auto c = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(a["service"], "stats");
  EXPECT_FALSE(a.contains("req"));
  EXPECT_EQ(b["service"], "http");
  EXPECT_EQ(b["req"]["n"], 1);
  EXPECT_FALSE(c.contains("service"));
  EXPECT_TRUE(provider_->emitted().empty());
}

}  // namespace
}  // namespace lumor::telemetry
