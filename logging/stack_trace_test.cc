#include "logging/stack_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumor::logging {

// External linkage, so the name is in the dynamic symbol table.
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

}  // namespace
}  // namespace lumor::logging
