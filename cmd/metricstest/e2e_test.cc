// Runs the real metricstest binary in a network namespace of its own that
// has only a loopback interface (unshare -n), so nothing it probes can leave
// the machine, and checks the structure of what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <re2/re2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/metricstest/checks.h"
#include "pkg/base/platform.h"

namespace lumor::metricstest {
namespace {

struct Finished {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  std::string out, err;
};

// Runs argv with exactly `env`, collecting standard output and error, for at
// most `limit`; a child still running then is killed and reaped. With
// `close_outputs` the reading ends of both pipes are closed at once, so every
// write of the child fails with EPIPE.
Finished RunBounded(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env,
                    std::chrono::seconds limit, bool close_outputs = false) {
  Finished f;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return f;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return f;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The child starts with SIGPIPE at its default action whatever this
  // process does with it, so the command has to deal with it itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return f;
  }
  f.started = true;

  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  int open_fds = 2;
  if (close_outputs) {
    for (auto& p : fds) {
      close(p.fd);
      p.fd = -1;
    }
    open_fds = 0;
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return f;
      if (std::chrono::steady_clock::now() >= deadline) {
        f.timed_out = true;
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      usleep(10'000);
    }
    if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
      f.err = "killed by signal " + std::to_string(WTERMSIG(status));
    return f;
  }
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      f.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  return f;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos;
       start = at + 1) {
    out.push_back(text.substr(start, at - start));
  }
  out.push_back(text.substr(start));
  return out;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("metricstest-e2e-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    env_ = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME=" + dir_.string(), "LUMOR_HOME=" + dir_.string(),
            "LUMOR_DATA=" + dir_.string()};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Skips the test when no network namespace can be made here.
  bool CanUnshare() {
    Finished probe =
        RunBounded({"unshare", "-n", "true"}, env_, std::chrono::seconds(20));
    return probe.started && probe.exit_code == 0;
  }

  std::vector<std::string> CommandLine() const {
    std::vector<std::string> argv = {"unshare", "-n"};
    std::string emulator = METRICSTEST_EMULATOR;
    if (!emulator.empty()) {
      for (auto& part : Split(emulator, '|')) argv.push_back(part);
    }
    argv.push_back(METRICSTEST_BINARY);
    return argv;
  }

  std::filesystem::path dir_;
  std::vector<std::string> env_;
};

TEST_F(EndToEndTest, LoopbackOnlyRun) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  Finished run = RunBounded(CommandLine(), env_, std::chrono::seconds(120));
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out) << run.err;
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Standard error: the table after whatever start-up wrote, then the
  // summary line.
  std::vector<std::string> err = Split(run.err, '\n');
  const std::string rule =
      "-------- ------------------------------ ---------- "
      "------------------------------ "
      "----------";
  size_t at = 0;
  while (at < err.size() && err[at] != rule) ++at;
  ASSERT_LT(at, err.size()) << run.err;
  ASSERT_GE(at, 2u);
  EXPECT_EQ(err[at - 1].rfind("ID       METRIC", 0), 0u);
  EXPECT_EQ(err[at - 2], "");
  std::vector<std::string> rows(err.begin() + static_cast<long>(at) + 1,
                                err.end());
  ASSERT_GE(rows.size(), kCheckCount + 4) << run.err;
  // 38 rows, an empty line, the summary, two line ends.
  EXPECT_EQ(rows[kCheckCount], "");
  std::string summary = rows[kCheckCount + 1];
  EXPECT_EQ(rows[kCheckCount + 2], "");
  EXPECT_EQ(rows[kCheckCount + 3], "");
  EXPECT_EQ(rows.size(), kCheckCount + 4) << run.err;

  int ok = 0, total = 0;
  std::vector<std::string> row_ids;
  for (size_t i = 0; i < kCheckCount; ++i) {
    std::string id, status;
    ASSERT_TRUE(RE2::PartialMatch(rows[i], R"(^(\S+)\s)", &id)) << rows[i];
    row_ids.push_back(id);
    if (rows[i].find(" N/A        - ") != std::string::npos) continue;
    ++total;
    if (rows[i].find(" OK         ") != std::string::npos) ++ok;
  }
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(summary, std::to_string(ok) + "/" + std::to_string(total) +
                         " on linux/" + base::kArchName + " (" + u.nodename +
                         ")");

  // Standard output: log records one per line, then the indented report;
  // its first line is a lone "{".
  size_t start = run.out.rfind("\n{\n");
  start = start == std::string::npos ? 0 : start + 1;
  ASSERT_EQ(run.out.compare(start, 2, "{\n"), 0) << run.out;
  ASSERT_EQ(run.out.back(), '\n');
  nlohmann::ordered_json doc;
  ASSERT_NO_THROW(doc = nlohmann::ordered_json::parse(run.out.substr(start)))
      << run.out;
  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.size(), 47u);
  EXPECT_EQ(doc.begin().key(), "os");
  EXPECT_EQ((--doc.end()).key(), "results");
  EXPECT_EQ(doc["os"], "linux");
  EXPECT_EQ(doc["arch"], base::kArchName);
  EXPECT_EQ(doc["hostname"], u.nodename);
  EXPECT_TRUE(RE2::FullMatch(doc["time"].get<std::string>(),
                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
  // The uptime covers at least the two snapshots 500 ms apart.
  EXPECT_GE(doc["proc_uptime_ns"].get<std::int64_t>(), 500'000'000);
  ASSERT_TRUE(doc["results"].is_array());
  ASSERT_EQ(doc["results"].size(), kCheckCount);
  for (size_t i = 0; i < kCheckCount; ++i) {
    EXPECT_EQ(doc["results"][i]["id"], row_ids[i]) << i;
  }

  // The memory figures come from the kernel's summary, which the namespace
  // shares with the host.
  EXPECT_GT(doc["system_mem_total_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_GT(doc["system_mem_used_pct"].get<double>(), 0);
  for (size_t i : {4u, 5u, 6u}) {  // 1.3a, 1.3b, 1.3c
    EXPECT_EQ(doc["results"][i]["status"], "OK") << doc["results"][i].dump();
  }
  // Rates are always OK.
  for (size_t i : {7u, 8u, 9u, 10u})
    EXPECT_EQ(doc["results"][i]["status"], "OK");
}

// A reader that went away (metricstest | head -0) must not stop the run.
TEST_F(EndToEndTest, ClosedOutputsAreIgnored) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  Finished run =
      RunBounded(CommandLine(), env_, std::chrono::seconds(120), true);
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace lumor::metricstest
