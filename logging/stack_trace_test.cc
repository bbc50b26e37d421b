#include "logging/stack_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"

namespace lumor::logging {

// Named from the test binary's own symbol table.
[[gnu::noinline]] std::string StackProbeForTest(int depth) {
  if (depth > 0) return StackProbeForTest(depth - 1) + "";
  std::string s = StackTrace();
  return s + "";  // work after the call: no tail call hides this frame
}

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(StackTraceTest, NamesTheCallersInnermostFirst) {
  std::string trace = StackProbeForTest(1);
  EXPECT_THAT(trace, StartsWith("#0  0x"));
  // Frame 0 is the probe itself, not StackTrace.
  std::string first = trace.substr(0, trace.find('\n'));
  // (A std::string result adds an ABI tag to the name.)
  EXPECT_THAT(first, HasSubstr(" lumor::logging::StackProbeForTest"));
  EXPECT_THAT(first, HasSubstr("(int)+0x"));
  EXPECT_THAT(trace, HasSubstr("\n#1  0x"));
  EXPECT_EQ(trace.find("lumor::logging::StackTrace("), std::string::npos);
  EXPECT_EQ(trace.back(), '\n');
}

TEST(StackTraceTest, Demangle) {
  EXPECT_EQ(Demangle("_ZN5lumor7logging10StackTraceEi"),
            "lumor::logging::StackTrace(int)");
  EXPECT_EQ(Demangle("main"), "main");
  EXPECT_EQ(Demangle(nullptr), "");
}

// One frame of a printed trace.
struct Frame {
  std::string name;    // "??" when not named
  std::string file;    // empty when the frame lies in no known object
  std::string offset;  // in that file
};

struct Trace {
  std::vector<Frame> frames;
  std::string build_id;
  std::string bad_line;  // the first line of no known form
};

Trace ParseTrace(const std::string& text) {
  static const RE2 kFrame(
      R"(#(\d+) +0x[0-9a-f]+ (.+?)(?: \((.+)\+0x([0-9a-f]+)\))?)");
  static const RE2 kBuildId(R"(build ID ([0-9a-f]{16,128}))");
  Trace t;
  std::size_t at = 0;
  bool last = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    int index = -1;
    Frame f;
    if (!last &&
        RE2::FullMatch(line, kFrame, &index, &f.name, &f.file, &f.offset) &&
        index == static_cast<int>(t.frames.size())) {
      t.frames.push_back(f);
    } else if (!last && RE2::FullMatch(line, kBuildId, &t.build_id)) {
      last = true;
    } else if (t.bad_line.empty()) {
      t.bad_line = line.empty() ? "(empty line)" : line;
    }
  }
  if (!last && t.bad_line.empty()) t.bad_line = "(no build ID line)";
  return t;
}

testsupport::Finished RunProbe(const std::string& path,
                               const std::string& arg = "") {
  std::vector<std::string> argv = testsupport::SplitWords(STACK_TRACE_EMULATOR);
  argv.push_back(path);
  if (!arg.empty()) argv.push_back(arg);
  return testsupport::RunBounded(argv, {}, std::chrono::seconds(60));
}

// The probe as built and stripped, as the packages ship the command: the
// same frames at the same offsets of the same file (by build ID), with names
// only where the file has its symbol table.
TEST(StackTraceTest, ProgramAsBuiltAndStripped) {
  struct Case {
    const char* path;
    bool named;
  };
  const Case kCases[] = {{STACK_TRACE_PROBE, true},
                         {STACK_TRACE_PROBE_STRIPPED, false}};
  std::vector<Trace> traces;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    testsupport::Finished r = RunProbe(c.path);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Trace t = ParseTrace(r.out);
    EXPECT_EQ(t.bad_line, "") << r.out;
    ASSERT_GE(t.frames.size(), 4u) << r.out;
    // Inner (twice, recursing), Outer, main: all in the program's file.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(t.frames[i].file, c.path) << r.out;
      EXPECT_NE(t.frames[i].offset, "") << r.out;
    }
    if (c.named) {
      const char* kInner =
          "lumor::logging::probe::(anonymous namespace)::Inner";
      EXPECT_THAT(t.frames[0].name, StartsWith(kInner)) << r.out;
      EXPECT_THAT(t.frames[1].name, StartsWith(kInner)) << r.out;
      EXPECT_THAT(t.frames[0].name, HasSubstr("(int)+0x")) << r.out;
      EXPECT_THAT(t.frames[2].name, StartsWith("lumor::logging::probe::Outer"))
          << r.out;
      EXPECT_THAT(t.frames[3].name, StartsWith("main+0x")) << r.out;
    } else {
      for (const Frame& f : t.frames) {
        if (f.file == c.path) {
          EXPECT_EQ(f.name, "??") << r.out;
        }
      }
    }
    traces.push_back(t);
  }
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].build_id, traces[1].build_id);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(traces[0].frames[i].offset, traces[1].frames[i].offset) << i;
  }
}

// The probe is linked as the command is (fully static in the default build):
// exceptions thrown in a thread, carried across threads and out of
// std::call_once unwind with the unwinder such a program has.
TEST(StackTraceTest, ExceptionsUnwindInAProgramLinkedAsTheCommand) {
  testsupport::Finished r = RunProbe(STACK_TRACE_PROBE, "unwind");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "unwound\n") << r.err;
}

}  // namespace
}  // namespace lumor::logging
