/*
 * Drives the JSON handler with hand-made records and compares the bytes that reach an in-memory
 * writer with literal text or parsed JSON. A typical case builds a record, sends it through a
 * Logger or straight to Handle, then reads the captured line back. The two routes differ: a Logger
 * asks Enabled first and discards the returned status, while a direct Handle call skips the level
 * check and hands the status to the test. Expected times are computed through the handler's own
 * time functions, so most cases hold in any zone. One case changes the process-wide TZ variable
 * and puts it back, so the tests must not run in parallel threads of one process.
 */
#include "pkg/slog/json_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace lumor::slog {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Keeps every Write call separately.
class CaptureWriter : public base::Writer {
 public:
  // The failure check comes before the text is stored, so a failed write leaves nothing in
  // writes_. The view is copied into a string because it need not outlive the call.
  base::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (fail_) return base::Error::New("disk full");
    writes_.emplace_back(data);
    return {};
  }
  // Returns a copy made under the lock, so a caller can walk the lines without holding it.
  std::vector<std::string> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // Gives an empty string when nothing has been written yet, so a comparison fails cleanly instead
  // of reading past an empty vector.
  std::string last() const {
    std::lock_guard lock(mu_);
    return writes_.empty() ? std::string() : writes_.back();
  }
  void set_fail(bool f) {
    std::lock_guard lock(mu_);
    fail_ = f;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mu_;
  bool fail_ = false;
  std::vector<std::string> writes_;
};

// The sum is in nanoseconds, and the explicit cast is needed because the system clock's tick may
// be coarser on some platforms. A negative `sec` combines with a positive `ns`: At(-1, 500000000)
// is half a second before the epoch.
system_clock::time_point At(std::int64_t sec, std::int64_t ns = 0) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(seconds(sec) +
                                                         nanoseconds(ns)));
}

// Expected text for whatever zone the machine is in. It uses the same functions as the handler, so
// it cannot reveal an error in them; the literal strings of the table case and the TZ case do
// that.
std::string LocalTimeText(system_clock::time_point t) {
  std::string s;
  AppendRfc3339Nano(s, t, LocalOffsetSeconds(t));
  return s;
}

// Uses a fixed instant, 2024-05-01T10:15:30.25Z, so the time member is reproducible. Without `src`
// the record carries no caller information, as opposed to a present but empty Source.
Record MakeRecord(Level level, std::string msg, std::vector<Attr> attrs = {},
                  std::optional<Source> src = std::nullopt) {
  Record r;
  r.time = At(1714558530, 250000000);
  r.level = level;
  r.message = std::move(msg);
  r.source = std::move(src);
  r.attrs = std::move(attrs);
  return r;
}

// The offsets are seconds east of UTC: -16200 is 4 h 30 min west, so 10:15:30Z reads 05:45:30. In
// the leap day row, 2000-02-29T23:59:59Z plus 20700 s (5 h 45 min) gives 05:44:59 on March 1.
TEST(AppendRfc3339NanoTest, Table) {
  struct Case {
    std::int64_t sec, ns;
    int offset;
    const char* want;
  };
  const Case cases[] = {
      {1714558530, 123456789, 7200, "2024-05-01T12:15:30.123456789+02:00"},
      {1714558530, 120000000, 0, "2024-05-01T10:15:30.12Z"},
      {1714558530, 1, 0, "2024-05-01T10:15:30.000000001Z"},
      {1714558530, 0, -16200, "2024-05-01T05:45:30-04:30"},
      // Leap day, moved into the next month by the offset.
      {951868799, 0, 20700, "2000-03-01T05:44:59+05:45"},
      {0, 0, -3600, "1969-12-31T23:00:00-01:00"},
      {0, 0, -1800, "1969-12-31T23:30:00-00:30"},
      // Half a second before the epoch.
      {-1, 500000000, 0, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Fresh for each case, since the function appends to its argument and leaves earlier text in
    // place.
    std::string got;
    AppendRfc3339Nano(got, At(c.sec, c.ns), c.offset);
    EXPECT_EQ(got, c.want);
  }
}

// One record holding a value of each form. Besides the forms, it fixes that a whole double is
// written without a point (1, not 1.0), that the empty group "empty" disappears, and that a group
// with an empty key puts its members directly into the enclosing object, so "inl" lands beside
// "a".
TEST(JsonHandlerTest, LineFormatMemberOrderAndValueForms) {
  auto w = std::make_shared<CaptureWriter>();
  Logger log(NewJsonHandler(w, {.level = Level::kInfo, .add_source = true}));
  Logger child = log.With({String("service", "stats"), Int("pid", 7)});
  Record r = MakeRecord(
      Level::kWarn, "Unable to get \"Disk\" <Stats>",
      {Err(base::Error::New("open /proc/x: no such file")), Int("neg", -12),
       Uint64("big", std::numeric_limits<std::uint64_t>::max()),
       Float64("pct", 12.5), Float64("nan", std::nan("")),
       Float64("inf", -INFINITY), Bool("ok", false),
       Duration("took", std::chrono::milliseconds(1500)),
       Float64s("lat", {1, 2.25}),
       Group("g", {String("a", "x"), Group("empty", {}),
                   Group("", {Int("inl", 1)})})},
      Source{"lumor::stats::getSysCPU", "/src/internal/stats/sys.cc", 42});
  child.LogRecord(base::Context::Background(), r);

  std::string want =
      "{\"time\":\"" + LocalTimeText(r.time) +
      "\",\"level\":\"WARN\","
      "\"source\":{\"function\":\"lumor::stats::getSysCPU\","
      "\"file\":\"/src/internal/stats/sys.cc\",\"line\":42},"
      "\"msg\":\"Unable to get \\\"Disk\\\" \\u003cStats\\u003e\","
      "\"service\":\"stats\",\"pid\":7,"
      "\"error\":\"open /proc/x: no such file\",\"neg\":-12,"
      "\"big\":18446744073709551615,\"pct\":12.5,\"nan\":\"NaN\",\"inf\":\"-"
      "Inf\","
      "\"ok\":false,\"took\":1500000000,\"lat\":[1,2.25],"
      "\"g\":{\"a\":\"x\",\"inl\":1}}\n";
  ASSERT_EQ(w->writes().size(), 1u);
  EXPECT_EQ(w->last(), want);
  // Checks the syntax with an independent parser, which accepts the final line feed as whitespace.
  EXPECT_TRUE(nlohmann::json::accept(w->last()));
}

// An empty function, an empty file and a zero line are each left out, and a source with none of
// the three is dropped whole, just like an absent one.
TEST(JsonHandlerTest, SourceMembersLeftOutWhenEmpty) {
  struct Case {
    const char* name;
    std::optional<Source> src;
    const char* want;  // the text between "level" and "msg"
  };
  const Case cases[] = {
      {"no caller information", std::nullopt, ""},
      {"all empty", Source{}, ""},
      {"file only", Source{"", "main.cc", 0},
       "\"source\":{\"file\":\"main.cc\"},"},
      {"no function", Source{"", "a.cc", 3},
       "\"source\":{\"file\":\"a.cc\",\"line\":3},"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<CaptureWriter>();
    auto h = NewJsonHandler(w, {.add_source = true});
    Record r = MakeRecord(Level::kInfo, "m", {}, c.src);
    ASSERT_TRUE(h->Handle(base::Context::Background(), r));
    std::string line = w->last();
    // 15 is the length of "level":"INFO", with its quotes, colon and comma, so the cut starts
    // right after the level member. Every case must therefore log at kInfo.
    auto from = line.find("\"level\":\"INFO\",") + 15;
    auto to = line.find("\"msg\"");
    EXPECT_EQ(line.substr(from, to - from), c.want);
  }
}

TEST(JsonHandlerTest, LevelsAndMinimum) {
  auto w = std::make_shared<CaptureWriter>();
  auto h = NewJsonHandler(w, {.level = Level::kInfo});
  EXPECT_FALSE(h->Enabled(base::Context::Background(), Level::kDebug));
  EXPECT_TRUE(h->Enabled(base::Context::Background(), Level::kInfo));
  Logger log(h);
  // Logger asks Enabled before it builds a record, so nothing reaches the writer.
  log.Debug("dropped");
  EXPECT_TRUE(w->writes().empty());

  struct Case {
    Level level;
    const char* name;
  };
  const Case cases[] = {{Level::kInfo, "INFO"},
                        {Level::kWarn, "WARN"},
                        {Level::kError, "ERROR"},
                        {static_cast<Level>(2), "INFO+2"},
                        {static_cast<Level>(10), "ERROR+2"}};
  // A value between two names is written as the nearest lower name plus the distance: 2 is INFO+2
  // and 10 is ERROR+2. Handle is called directly, so the handler's minimum plays no part here.
  for (const auto& c : cases) {
    ASSERT_TRUE(
        h->Handle(base::Context::Background(), MakeRecord(c.level, "m")));
    EXPECT_EQ(nlohmann::json::parse(w->last())["level"], c.name);
  }
}

// The built-in members around a record without a time, with a level
// between the named ones and with members from With: every separator is in
// place whichever members are there.
TEST(JsonHandlerTest, BuiltinMembersWithoutTimeOrNamedLevel) {
  struct Case {
    const char* name;
    Level level;
    std::vector<Attr> with;
    std::vector<Attr> attrs;
    const char* want;
  };
  const Case cases[] = {
      {"no time", Level::kInfo, {}, {}, "{\"level\":\"INFO\",\"msg\":\"m\"}\n"},
      {"no time, members from With and the record",
       Level::kWarn,
       {Int("a", 1)},
       {Int("b", 2)},
       "{\"level\":\"WARN\",\"msg\":\"m\",\"a\":1,\"b\":2}\n"},
      {"level between names",
       static_cast<Level>(2),
       {String("service", "stats")},
       {},
       "{\"level\":\"INFO+2\",\"msg\":\"m\",\"service\":\"stats\"}\n"},
      {"level below the lowest name",
       static_cast<Level>(-6),
       {},
       {Bool("ok", true)},
       "{\"level\":\"DEBUG-2\",\"msg\":\"m\",\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<CaptureWriter>();
    // The minimum lies below the lowest case, -6; LogRecord would otherwise drop that record and
    // the line would be empty.
    Logger log(NewJsonHandler(w, {.level = static_cast<Level>(-10)}));
    if (!c.with.empty()) log = log.With(c.with);
    Record r = MakeRecord(c.level, "m", c.attrs);
    // A default time point, the clock's epoch, stands for "no time", and the member is then left
    // out along with its comma.
    r.time = {};
    log.LogRecord(base::Context::Background(), r);
    EXPECT_EQ(w->last(), c.want);
  }
}

// Each case derives a logger through a chain of With and WithGroup calls and compares what follows
// the message. The last brace in every tail closes the record itself; the ones before it close
// groups.
TEST(JsonHandlerTest, GroupsNestLaterAttributes) {
  struct Case {
    const char* name;
    std::function<Logger(Logger)> derive;
    std::vector<Attr> record_attrs;
    const char* want_tail;  // everything after "msg":"m"
  };
  const Case cases[] = {
      {"group without attributes is left out",
       [](Logger l) { return l.WithGroup("g"); },
       {},
       "}\n"},
      {"record attributes land in the group",
       [](Logger l) { return l.WithGroup("g"); },
       {Int("a", 1)},
       ",\"g\":{\"a\":1}}\n"},
      {"attributes before the group stay outside",
       [](Logger l) {
         // The order of the chain decides the nesting: "a" is added before the group opens and
         // stays at the top level, "b" after it and goes inside, where the record's "c" joins it.
         return l.With({Int("a", 1)}).WithGroup("g").With({Int("b", 2)});
       },
       {Int("c", 3)},
       ",\"a\":1,\"g\":{\"b\":2,\"c\":3}}\n"},
      {"pre-formatted group is closed without record attributes",
       [](Logger l) {
         // "h" is opened but never gets a member, so it must not appear, while "g" already holds
         // "b" and still needs its closing brace.
         return l.WithGroup("g").With({Int("b", 2)}).WithGroup("h");
       },
       {},
       ",\"g\":{\"b\":2}}\n"},
      {"two levels",
       [](Logger l) {
         // The same chain as the case before; here the record's "c" gives "h" a member, so both
         // groups are opened and closed.
         return l.WithGroup("g").With({Int("b", 2)}).WithGroup("h");
       },
       {Int("c", 3)},
       ",\"g\":{\"b\":2,\"h\":{\"c\":3}}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<CaptureWriter>();
    Logger log = c.derive(Logger(NewJsonHandler(w)));
    log.LogRecord(base::Context::Background(),
                  MakeRecord(Level::kInfo, "m", c.record_attrs));
    std::string line = w->last();
    // 9 is the length of "msg":"m" with its quotes and colon.
    std::string tail = line.substr(line.find("\"msg\":\"m\"") + 9);
    EXPECT_EQ(tail, c.want_tail);
    EXPECT_TRUE(nlohmann::json::accept(line));
  }
}

TEST(JsonHandlerTest, ReplaceAttrSeesEveryNonGroupAttributeWithItsGroups) {
  // Declared before the logger because the rewrite, which the handler keeps, refers to it.
  std::vector<std::string> calls;
  auto replace = [&calls](const std::vector<std::string>& groups, Attr& a) {
    std::string path;
    for (const auto& g : groups) path += g + ".";
    // The key is noted before the rewrite below can clear it, so dropped attributes also show up
    // in the list.
    calls.push_back(path + a.key);
    if (a.key == "drop") a = Attr{};
    if (a.key == "source") {
      Source s = a.value.source();
      // A rewrite points at text that outlives the record: a literal here.
      if (s.file.empty()) s.file = ".";
      a.value = Value::SourceLoc(s);
    }
  };
  auto w = std::make_shared<CaptureWriter>();
  Logger log =
      Logger(NewJsonHandler(w, {.add_source = true, .replace_attr = replace}))
          .WithGroup("g")
          .With({Int("pre", 1)});
  const Record r =
      MakeRecord(Level::kInfo, "m",
                 {Group("sub", {Int("b", 2), String("drop", "gone")}),
                  Group("only", {String("drop", "gone")})});
  log.LogRecord(base::Context::Background(), r);
  // "g.pre" comes first because attributes given to With are rewritten when With is called, before
  // there is a record, and not again when one is handled. "source" is seen although the record has
  // none, and the groups "sub" and "only" appear as path prefixes without a call of their own.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"g.pre", "time", "level", "source", "msg",
                                      "g.sub.b", "g.sub.drop", "g.only.drop"}));
  std::string line = w->last();
  // The rewrite sees the time as text, and it is written as that text.
  EXPECT_TRUE(line.starts_with("{\"time\":\"" + LocalTimeText(r.time) +
                               "\",\"level\":\"INFO\","))
      << line;
  // A record without caller information gets the rewritten empty location.
  EXPECT_NE(line.find(",\"source\":{\"file\":\".\"},"), std::string::npos)
      << line;
  // Dropped attributes, and the group left empty by them, are not written.
  EXPECT_NE(line.find("\"g\":{\"pre\":1,\"sub\":{\"b\":2}}}\n"),
            std::string::npos)
      << line;
}

// A logger call site's function, file and line as the "source" member: a
// lambda's name (with '<' and '>') is escaped, and so is a source that a
// rewrite changed.
TEST(JsonHandlerTest, SourceOfACallSiteEscapedWhereNeeded) {
  auto w = std::make_shared<CaptureWriter>();
  Logger log(NewJsonHandler(w, {.add_source = true}));
  // Parsing undoes the JSON escapes, so the results compare with plain names; the escaped spelling
  // has to be checked on the raw line.
  auto source_of = [&](const std::string& line) {
    nlohmann::json j = nlohmann::json::parse(line);
    return std::pair<std::string, std::string>(j["source"]["function"],
                                               j["source"]["file"]);
  };

  // The log call must stay on the line directly below this one, or the expected line number is
  // wrong.
  const int call_line = __LINE__ + 1;
  log.Info("plain");
  auto [function, file] = source_of(w->last());
  // The expected name is cut from the compiler's own signature by the same FunctionName that
  // Logger::Log applies, so the check does not depend on how the compiler spells the signature.
  EXPECT_EQ(function, std::string(FunctionName(__PRETTY_FUNCTION__)));
  EXPECT_EQ(file, __FILE__);
  EXPECT_NE(w->last().find(",\"source\":{\"function\":\"" + function +
                           "\",\"file\":\"" + file +
                           "\",\"line\":" + std::to_string(call_line) +
                           "},\"msg\":\"plain\"}\n"),
            std::string::npos)
      << w->last();

  // In this signature a '>' follows the last ')', so FunctionName finds no trailing parameter list
  // to cut and keeps "<lambda()>" in the name.
  [&] { log.Info("in a lambda"); }();
  std::string line = w->last();
  EXPECT_NE(line.find("::\\u003clambda()\\u003e\","), std::string::npos)
      << line;
  EXPECT_TRUE(source_of(line).first.ends_with("::<lambda()>")) << line;

  auto rewrite = [](const std::vector<std::string>&, Attr& a) {
    if (a.key != "source") return;
    Source s = a.value.source();
    s.function = "a\"b<c>";
    a.value = Value::SourceLoc(s);
  };
  auto w2 = std::make_shared<CaptureWriter>();
  Logger(NewJsonHandler(w2, {.add_source = true, .replace_attr = rewrite}))
      .Info("rewritten");
  line = w2->last();
  EXPECT_NE(line.find("\"function\":\"a\\\"b\\u003cc\\u003e\""),
            std::string::npos)
      << line;
  EXPECT_EQ(source_of(line).first, "a\"b<c>");
}

TEST(JsonHandlerTest, LocalTimeZoneOffsetIsUsed) {
  // The C library reads the zone from TZ; use a fixed zone for this case.
  const char* old = std::getenv("TZ");
  // Copied because the pointer from getenv may become invalid once setenv changes the variable.
  std::string saved = old ? old : "";
  // POSIX zone strings count west as positive, so -05:30 means 5 h 30 min east of UTC. The instant
  // 22:13:23Z on November 14 thus becomes 03:43:23 on the 15th, and 5000 ns becomes .000005.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  auto w = std::make_shared<CaptureWriter>();
  auto h = NewJsonHandler(w);
  Record r = MakeRecord(Level::kInfo, "m");
  r.time = At(1700000003, 5000);  // a second no other case uses
  ASSERT_TRUE(h->Handle(base::Context::Background(), r));
  // A variable that was not set is removed again rather than set to empty text, which the C
  // library treats differently.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(nlohmann::json::parse(w->last())["time"],
            "2023-11-15T03:43:23.000005+05:30");
}

TEST(JsonHandlerTest, WriteErrorIsReturned) {
  auto w = std::make_shared<CaptureWriter>();
  w->set_fail(true);
  // Handle is called directly because Logger would discard the status.
  auto h = NewJsonHandler(w);
  auto st =
      h->Handle(base::Context::Background(), MakeRecord(Level::kInfo, "m"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
}

// Four threads log through handlers derived from one base. Lines from different threads may come
// in any order, so the checks cover whole lines and totals, not sequence.
TEST(JsonHandlerTest, ConcurrentRecordsAreWholeLinesOneWriteEach) {
  auto w = std::make_shared<CaptureWriter>();
  Logger base_log(NewJsonHandler(w, {.add_source = true}));
  constexpr int kThreads = 4, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the references stay valid
    // until the threads are joined below.
    threads.emplace_back([&, t] {
      Logger log = base_log.With({Int("thread", t)});
      // The message length grows with `i`, from 100 to 299 characters, so a line that mixed two
      // records would show a length that does not fit its own "i".
      for (int i = 0; i < kRecords; ++i)
        log.Info(std::string(100 + i, 'x'), {Int("i", i)});
    });
  }
  for (auto& th : threads) th.join();
  auto writes = w->writes();
  ASSERT_EQ(writes.size(), static_cast<size_t>(kThreads * kRecords));
  std::vector<int> seen(kThreads, 0);
  for (const auto& line : writes) {
    // The first line feed must be the last character, so one write holds exactly one line.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["msg"].get<std::string>().size(),
              100u + j["i"].get<unsigned>());
    ++seen[j["thread"].get<int>()];
  }
  // Each thread must account for exactly 200 lines, so a record lost by one thread cannot be
  // hidden by an extra from another.
  EXPECT_EQ(seen, std::vector<int>(kThreads, kRecords));
}

}  // namespace
}  // namespace lumor::slog
