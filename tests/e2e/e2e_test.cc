// End-to-end tests: the real metricstest binary runs as the simulated device
// of scripts/lab.sh in each scenario, and its exit status, log lines, report,
// table and agent.log are checked against what the scenario's run.want fixes
// (tests/e2e/scenarios/<name>/run.want).
//
// Needs root and `ip netns`; skipped otherwise. The command under test is
// METRICSTEST_E2E_COMMAND when set (words split at blanks, so an emulator can
// come first: "qemu-arm-static -L / build/armhf/...");
// otherwise the metricstest of this build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/lab_run.h"
#include "tests/e2e/report_check.h"
#include "tests/e2e/scenarios.h"
#include "tests/support/run_binary.h"

namespace lumor::e2e {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using testsupport::CommandUnderTest;

std::vector<std::string> LabEnvironment() {
  std::vector<std::string> env = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "LANG=C.UTF-8"};
  const char* netd = std::getenv("LAB_NETD");
  env.push_back(std::string("LAB_NETD=") +
                (netd != nullptr && *netd ? netd : LAB_NETD_COMMAND));
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    env.push_back(std::string("TMPDIR=") + t);
  }
  return env;
}

void SkipUnlessLabPossible() {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the lab needs root to make network namespaces; run as "
                    "root to include the end-to-end tests";
  }
  if (!Succeeds({"ip", "netns", "list"})) {
    GTEST_SKIP() << "`ip netns` is not available here (install iproute2)";
  }
  if (!Succeeds({"unshare", "--net", "--mount", "--uts", "true"})) {
    GTEST_SKIP() << "this machine does not let root make network and mount "
                    "namespaces (a container without CAP_SYS_ADMIN?)";
  }
}

// What a shell command line prints on standard output.
std::string Output(const std::string& command_line) {
  return testsupport::RunBounded(
             {"/bin/sh", "-c", command_line}, testsupport::Environ(),
             std::chrono::seconds(10), testsupport::Stream::kCaptured,
             testsupport::Stream::kDiscarded)
      .out;
}

class LabScenario : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { SkipUnlessLabPossible(); }
};

TEST_P(LabScenario, ReportMatchesScenario) {
  const Scenario& sc = GetParam();
  for (const std::string& p : sc.problems) ADD_FAILURE() << p;
  if (!sc.problems.empty()) return;
  std::string tmpl = (fs::temp_directory_path() / "lumor-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path out = tmpl;

  LabRun run{.lab_sh = LAB_SH,
             .scenario = sc.name,
             .id = "e2e" + std::to_string(getpid()),
             .out_dir = out.string(),
             .command = CommandUnderTest(),
             .env = LabEnvironment()};
  Captured cap;
  cap.started = std::time(nullptr);
  LabResult res = RunInLab(run);
  cap.ended = std::time(nullptr);
  ASSERT_FALSE(res.timed_out) << "the lab run passed its deadline; stderr:\n"
                              << res.err;
  ASSERT_NE(res.exit_status, 125) << "the lab could not be set up:\n"
                                  << res.err;

  cap.exit_status = res.exit_status;
  cap.out = res.out;
  cap.err = res.err;
  cap.data_dir = (out / "data").string();
  cap.agent_log = Slurp(out / "data" / "agent.log");
  cap.dns_log = Slurp(out / "gateway" / "dns.log");

  auto problems = CheckRun(sc.want, cap);
  if (problems.empty()) {
    fs::remove_all(out);
    return;
  }
  std::string all;
  for (const auto& p : problems) all += "  - " + p + "\n";
  ADD_FAILURE() << problems.size() << " problem(s) in scenario " << sc.name
                << " (output kept in " << out.string() << "):\n"
                << all;
}

INSTANTIATE_TEST_SUITE_P(Lab, LabScenario, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           std::string n = info.param.name;
                           for (char& c : n) c = (c == '-') ? '_' : c;
                           return n;
                         });

// A command that outlives the deadline is stopped, and the lab leaves no
// namespace, process or state directory behind.
TEST(LabRun, StopsAHangingCommandAndCleansUp) {
  SkipUnlessLabPossible();
  if (IsSkipped()) return;
  std::string id = "e2ehang" + std::to_string(getpid());
  // A duration no other process uses, to find the command afterwards.
  std::string sleep_arg = "599." + std::to_string(getpid());
  std::string tmpl = (fs::temp_directory_path() / "lumor-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  LabRun run{.lab_sh = LAB_SH,
             .scenario = "wired-mains-charging",
             .id = id,
             .out_dir = tmpl,
             .command = {"sleep", sleep_arg},
             .env = LabEnvironment(),
             .deadline = std::chrono::seconds(4),
             .lab_timeout = std::chrono::seconds(120)};
  LabResult res = RunInLab(run);
  EXPECT_TRUE(res.timed_out);
  EXPECT_NE(res.exit_status, 0);
  std::string left = Output("ip netns list");
  EXPECT_EQ(left.find("lumor-lab-" + id + "-"), std::string::npos) << left;
  EXPECT_EQ(Output("ps -eo args | grep -c '^sleep " + sleep_arg + "$' || true"),
            "0\n")
      << "the device's command is still running";
  fs::path state = fs::temp_directory_path() / ("lumor-lab-" + id);
  EXPECT_FALSE(fs::exists(state)) << state;
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace lumor::e2e
