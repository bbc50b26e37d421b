// Runs the command with an invalid LUMOR_ENV and checks that start-up stops
// with the fatal report. The command runs in a network namespace of its own
// with only a loopback interface, so nothing can reach the host's network
// even if start-up went further than it should.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"

namespace lumor::settings {
namespace {

using testsupport::CanUnshareNetwork;
using testsupport::CommandUnderTest;
using testsupport::Finished;
using testsupport::RunBounded;

TEST(StartupTest, InvalidEnvironmentIsFatal) {
  if (!CanUnshareNetwork()) {
    GTEST_SKIP() << "cannot create a network namespace here (unshare -n)";
  }
  const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                        "LUMOR_ENV=prod"};
  std::vector<std::string> argv = {"unshare", "-n", "--"};
  for (auto& part : CommandUnderTest()) argv.push_back(part);
  Finished r = RunBounded(argv, env, std::chrono::seconds(60));
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("invalid environment: prod\n")) << r.err;
  // The report carries the start-up thread's stack: its frames, then the
  // build ID that names the file they lie in (and, for a static-pie file,
  // where it was loaded).
  EXPECT_TRUE(RE2::PartialMatch(
      r.err,
      "\nstack of the start-up thread:\n(.*\\[0x[0-9a-f]+\\]\n)+"
      "build ID [0-9a-f]+( at 0x[0-9a-f]+)?\n$"))
      << r.err;
}

}  // namespace
}  // namespace lumor::settings
