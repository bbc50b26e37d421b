#include "logging/stack_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"

namespace lumor::logging {
namespace {

using ::testing::StartsWith;

// One frame as backtrace_symbols_fd prints it: "module(symbol+0xoff)[0xaddr]",
// where module and the parenthesised part may be missing.
struct Frame {
  std::string module;
  std::string symbol;  // empty when the module's dynamic symbols do not name it
  std::string offset;  // hex, from the symbol or (without one) the module
  std::string address;
};

struct Trace {
  std::vector<Frame> frames;
  std::string build_id;
  std::string load_address;  // hex; a static position-independent program's
  std::string bad_line;      // the first line of no known form
};

Trace ParseTrace(const std::string& text) {
  static const RE2 kFrame(
      R"(([^(\[]*)(?:\(([^+)]*)\+0x([0-9a-f]+)\))? ?\[0x([0-9a-f]+)\])");
  static const RE2 kBuildId(
      R"(build ID ([0-9a-f]{16,128}|unknown)(?: at 0x([0-9a-f]+))?)");
  Trace t;
  std::size_t at = 0;
  bool last = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    Frame f;
    if (!last && RE2::FullMatch(line, kFrame, &f.module, &f.symbol, &f.offset,
                                &f.address)) {
      t.frames.push_back(f);
    } else if (!last &&
               RE2::FullMatch(line, kBuildId, &t.build_id, &t.load_address)) {
      last = true;
    } else if (t.bad_line.empty()) {
      t.bad_line = line.empty() ? "(empty line)" : line;
    }
  }
  if (!last && t.bad_line.empty()) t.bad_line = "(no build ID line)";
  return t;
}

// What WriteStackTrace writes, called always from here.
[[gnu::noinline]] std::string CaptureStackTrace(int skip) {
  const int fd = ::memfd_create("stack", MFD_CLOEXEC);
  if (fd < 0) return "memfd_create failed";
  WriteStackTrace(fd, skip);
  std::string out;
  char buf[4096];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Frame 0 is the caller, not WriteStackTrace; each skipped frame drops one
// more from the inside; the build ID is the same every time.
TEST(StackTraceTest, CallersInnermostFirstThenTheBuildId) {
  PrepareStackTrace();
  std::vector<Trace> traces;
  for (int skip : {0, 1}) {
    const std::string text = CaptureStackTrace(skip);
    traces.push_back(ParseTrace(text));
    EXPECT_EQ(traces.back().bad_line, "") << text;
    ASSERT_GE(traces.back().frames.size(), 3u) << text;
  }
  EXPECT_NE(traces[0].build_id, "unknown");
  EXPECT_EQ(traces[0].build_id, traces[1].build_id);
  ASSERT_EQ(traces[1].frames.size() + 1, traces[0].frames.size());
  for (std::size_t i = 0; i < traces[1].frames.size(); ++i) {
    EXPECT_EQ(traces[1].frames[i].address, traces[0].frames[i + 1].address)
        << i;
  }
}

TEST(StackTraceTest, Demangle) {
  EXPECT_EQ(Demangle("_ZN5lumor7logging17PrepareStackTraceEv"),
            "lumor::logging::PrepareStackTrace()");
  EXPECT_EQ(Demangle("main"), "main");
  EXPECT_EQ(Demangle(nullptr), "");
}

testsupport::Finished RunProbe(const std::string& path,
                               const std::string& arg = "") {
  std::vector<std::string> argv = testsupport::SplitWords(STACK_TRACE_EMULATOR);
  argv.push_back(path);
  if (!arg.empty()) argv.push_back(arg);
  return testsupport::RunBounded(argv, {}, std::chrono::seconds(60));
}

// Where a frame lies in its file, as addr2line takes it: the offset in the
// module where the line gives one, else the address less the load address
// the build ID line gives (a static position-independent program), else the
// address (a program that is not position-independent is loaded at its
// file's addresses). One less than the return address, so that it lies in
// the call.
std::string CallSite(const Frame& f, const std::string& load_address) {
  unsigned long long at = 0;
  if (f.symbol.empty() && !f.offset.empty()) {
    at = std::stoull(f.offset, nullptr, 16);
  } else {
    at = std::stoull(f.address, nullptr, 16);
    if (!load_address.empty()) at -= std::stoull(load_address, nullptr, 16);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", at - 1);
  return buf;
}

// The probe as built and stripped, as the packages ship the command: the
// same frames at the same places of the same file (by build ID), which
// addr2line names from the unstripped file.
TEST(StackTraceTest, FramesOfTheStrippedProgramNamedByAddr2line) {
  std::vector<Trace> traces;
  for (const char* path : {STACK_TRACE_PROBE, STACK_TRACE_PROBE_STRIPPED}) {
    SCOPED_TRACE(path);
    testsupport::Finished r = RunProbe(path);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Trace t = ParseTrace(r.out);
    EXPECT_EQ(t.bad_line, "") << r.out;
    EXPECT_NE(t.build_id, "unknown") << r.out;
    // The load address exactly where the frames need it to be placed.
    EXPECT_EQ(!t.load_address.empty(), bool{STACK_TRACE_PROBE_STATIC_PIE})
        << r.out;
    // Inner (twice, recursing), Outer, main: in the program's file.
    ASSERT_GE(t.frames.size(), 4u) << r.out;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!t.frames[i].module.empty()) {
        EXPECT_EQ(t.frames[i].module, path) << r.out;
      }
    }
    traces.push_back(t);
  }
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].build_id, traces[1].build_id);
  std::vector<std::string> argv = {STACK_TRACE_ADDR2LINE, "-f", "-C", "-e",
                                   STACK_TRACE_PROBE};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(CallSite(traces[0].frames[i], traces[0].load_address),
              CallSite(traces[1].frames[i], traces[1].load_address))
        << i;
    argv.push_back(CallSite(traces[1].frames[i], traces[1].load_address));
  }
  testsupport::Finished names =
      testsupport::RunBounded(argv, {}, std::chrono::seconds(60));
  ASSERT_EQ(names.exit_code, 0) << names.err;
  // A function name, then its source line, for each address.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < names.out.size();) {
    std::size_t end = names.out.find('\n', at);
    if (end == std::string::npos) end = names.out.size();
    lines.push_back(names.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 8u) << names.out;
  const char* kInner = "lumor::logging::probe::(anonymous namespace)::Inner";
  EXPECT_THAT(lines[0], StartsWith(kInner)) << names.out;
  EXPECT_THAT(lines[2], StartsWith(kInner)) << names.out;
  EXPECT_THAT(lines[4], StartsWith("lumor::logging::probe::Outer"))
      << names.out;
  EXPECT_EQ(lines[6], "main") << names.out;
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
