#include "internal/utils/exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/base/fs.h"
#include "tests/support/process_testing.h"

namespace lumor::utils {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::CountOpenFds;
using testsupport::LiveMembers;

const base::Context& Bg() {
  static const base::Context c = base::Context::Background();
  return c;
}

// Our process has no child left, reaped or not.
void ExpectNoChildren() {
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Waits up to 10 s for every process of group `pgid` to be gone: SIGKILL is
// delivered at once, but an orphan's exit completes asynchronously.
std::vector<int> LiveMembersAfterKill(int pgid) {
  std::vector<int> live = LiveMembers(pgid);
  for (int i = 0; i < 1000 && !live.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    live = LiveMembers(pgid);
  }
  return live;
}

// After a run whose program led group `pgid`: the whole group is gone (any
// survivor is killed so that it does not outlive the test), every descriptor
// the run opened is closed again and no child is left.
void ExpectGroupGoneAndFdsBack(int pgid, int fds_before) {
  std::vector<int> live = LiveMembersAfterKill(pgid);
  EXPECT_TRUE(live.empty())
      << live.size() << " process(es) of the group still running";
  if (!live.empty()) ::kill(-pgid, SIGKILL);
  EXPECT_EQ(CountOpenFds(), fds_before);
  ExpectNoChildren();
}

TEST(ExecuteCmdTest, ExitStatusesAndSignals) {
  struct Case {
    const char* script;
    std::string out;
    int code;
    std::string error;  // empty: none
  };
  const Case cases[] = {
      {"echo a; echo b >&2; echo c; exit 2", "a\nb\nc\n", 2, "exit status 2"},
      {"printf hi", "hi", 0, ""},
      {"exit 255", "", 255, "exit status 255"},
      {"echo x; kill -KILL $$", "x\n", -1, "signal: killed"},
      {"kill -TERM $$", "", -1, "signal: terminated"},
      {"cat; echo stdin-closed", "stdin-closed\n", 0,
       ""},  // stdin is /dev/null
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    CmdResult r = ExecuteCmd(Bg(), "sh", {"-c", c.script});
    EXPECT_EQ(r.output, c.out);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.error ? r.error->message() : "", c.error);
  }
  ExpectNoChildren();
}

TEST(ExecuteCmdTest, DeadlineKillsTheWholeGroup) {
  // Each shell prints its pid (= the group id) and leaves a child of its own
  // sleeping with the pipe open; the first sleeps itself, the second exits
  // at once, so its group is killed after the leader was reaped.
  for (const char* script :
       {"echo $$; sleep 30 & sleep 30; echo never", "echo $$; sleep 30 &"}) {
    SCOPED_TRACE(script);
    const int fds_before = CountOpenFds();
    base::ScopedContext ctx(Bg(), milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    CmdResult r = ExecuteCmd(ctx, "sh", {"-c", script});
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(r.exit_code, -1);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->Is(base::ErrDeadlineExceeded())) << r.error->message();
    ASSERT_FALSE(r.output.empty());
    EXPECT_EQ(r.output.back(), '\n');
    EXPECT_EQ(r.output.find("never"), std::string::npos);
    // Not the 30 s of the sleeps.
    EXPECT_LT(took, seconds(10));

    const int pgid = std::stoi(r.output);
    int status;
    EXPECT_EQ(::waitpid(-pgid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ExpectGroupGoneAndFdsBack(pgid, fds_before);
  }
}

TEST(ExecuteCmdTest, CancellationEndsTheRun) {
  base::ScopedContext ctx(Bg());
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    ctx.Cancel();
  });
  CmdResult r = ExecuteCmd(ctx, "sleep", {"30"});
  canceller.join();
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->Is(base::ErrCanceled())) << r.error->message();
  ExpectNoChildren();
}

TEST(ExecuteCmdTest, EndedContextRunsNothing) {
  base::ScopedContext ctx(Bg());
  ctx.Cancel();
  CmdResult r = ExecuteCmd(ctx, "sh", {"-c", "echo ran"});
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->Is(base::ErrCanceled()));
}

TEST(ExecuteCmdTest, StartFailures) {
  const int fds_before = CountOpenFds();
  const std::string missing =
      "lumor-no-such-command-" + std::to_string(::getpid());
  CmdResult r = ExecuteCmd(Bg(), missing, {});
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->Is(ErrExecutableNotFound()));
  EXPECT_EQ(r.error->message(),
            "exec: \"" + missing + "\": executable file not found in $PATH");

  r = ExecuteCmd(Bg(), "/nonexistent-dir/" + missing, {});
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->IsErrno(ENOENT)) << r.error->message();

  // A file that is not executable, named by path.
  auto file = std::filesystem::temp_directory_path() /
              ("lumor-exec-" + std::to_string(::getpid()));
  std::ofstream(file) << "#!/bin/sh\necho hi\n";
  ::chmod(file.c_str(), 0644);
  r = ExecuteCmd(Bg(), file.string(), {});
  std::filesystem::remove(file);
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->IsErrno(EACCES)) << r.error->message();

  // Executable, but its interpreter is missing: the exec itself fails, and
  // its errno comes back from the child.
  std::ofstream(file) << "#!/nonexistent-dir/sh\necho hi\n";
  ::chmod(file.c_str(), 0755);
  r = ExecuteCmd(Bg(), file.string(), {});
  std::filesystem::remove(file);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->IsErrno(ENOENT)) << r.error->message();
  EXPECT_EQ(r.error->message().rfind("exec \"" + file.string() + "\": ", 0), 0u)
      << r.error->message();

  EXPECT_EQ(CountOpenFds(), fds_before);
  ExpectNoChildren();
}

TEST(ExecuteCmdTest, Environment) {
  // Exactly the given entries; the program is still found on our PATH.
  CmdResult r = ExecuteCmd(Bg(), "env", {}, {"A=1", "B=two words"});
  EXPECT_EQ(r.output, "A=1\nB=two words\n");
  EXPECT_EQ(r.exit_code, 0);

  // Inherited when none are given.
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  r = ExecuteCmd(Bg(), "env", {});
  EXPECT_NE(r.output.find(std::string("PATH=") + path + "\n"),
            std::string::npos);
}

TEST(ExecuteCmdTest, ChildGetsCleanSignalsAndNoStrayDescriptors) {
  // The agent ignores SIGPIPE; programs must not inherit that.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  // Nor the mask of the thread that starts them.
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
  CmdResult r =
      ExecuteCmd(Bg(), "grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(r.output.find("SigBlk:\t0000000000000000\n"), 0u) << r.output;
  const size_t at = r.output.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << r.output;
  const unsigned long long ignored =
      std::stoull(r.output.substr(at + 8), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.output;

  // A descriptor left inheritable by other code does not reach the program.
  int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(stray, 0);
  ASSERT_EQ(::dup2(stray, 100), 100);
  ::close(stray);
  r = ExecuteCmd(Bg(), "ls", {"/proc/self/fd"});
  ::close(100);
  EXPECT_EQ(r.output.find("100"), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, 0);
}

// With SIGCHLD ignored the kernel reaps children itself; the output is still
// collected whole and the unknown status is an error, not a success.
TEST(ExecuteCmdTest, ChildReapedElsewhere) {
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
  CmdResult r = ExecuteCmd(Bg(), "sh", {"-c", "echo hi; exit 0"});
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(r.output, "hi\n");
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->IsErrno(ECHILD)) << r.error->message();
}

// Output past kMaxCmdOutput is not read: the program is stopped there and
// its first kMaxCmdOutput bytes come back as a success, at once rather than
// at the deadline, however long it would have gone on printing.
TEST(ExecuteCmdTest, OutputPastTheLimitStopsTheProgram) {
  struct Case {
    std::string script;  // prints its pid (the group id) first
    bool truncated;
    int code;
    std::string error;
  };
  const std::string limit = std::to_string(kMaxCmdOutput);
  const Case cases[] = {
      // Prints forever; so does a child of its own that shares the pipe.
      {"echo $$; yes & exec yes", true, 0, ""},
      // Would print 3 MiB and then fail.
      {"echo $$; head -c 3145728 /dev/zero; exit 3", true, 0, ""},
      // Exactly at the limit (with the pid line): all of it, nothing cut.
      {"printf '%-7d\\n' $$; head -c $((" + limit + " - 8)) /dev/zero", false,
       0, ""},
      // At the limit and then a failure of its own.
      {"printf '%-7d\\n' $$; head -c $((" + limit + " - 8)) /dev/zero; exit 4",
       false, 4, "exit status 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const int fds_before = CountOpenFds();
    // The deadline only bounds the test; the run must not need it.
    base::ScopedContext ctx(Bg(), seconds(20));
    CmdResult r = ExecuteCmd(ctx, "sh", {"-c", c.script});
    EXPECT_EQ(r.output.size(), kMaxCmdOutput);
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.error ? r.error->message() : "", c.error);
    const int pgid = std::atoi(r.output.c_str());
    ASSERT_GT(pgid, 0) << r.output.substr(0, 16);
    ExpectGroupGoneAndFdsBack(pgid, fds_before);
  }
}

// Writes a script that records its pid (= its group id) in `pid_file`,
// leaves a child of its own sleeping and sleeps itself: a tool that hangs.
std::string HangingScript(const std::filesystem::path& pid_file) {
  return "echo $$ > " + pid_file.string() + ".tmp && mv " + pid_file.string() +
         ".tmp " + pid_file.string() + "; sleep 30 & sleep 30";
}

// Waits up to 10 s for `pid_file` and returns the number in it, or 0.
int WaitForPid(const std::filesystem::path& pid_file) {
  for (int i = 0; i < 1000; ++i) {
    if (auto text = base::ReadFile(pid_file)) {
      int pid = std::atoi(text->c_str());
      if (pid > 0) return pid;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return 0;
}

TEST(KillRunningCommandsTest, KillsAndReapsWhatIsRunning) {
  EXPECT_EQ(KillRunningCommands(), 0);

  const auto pid_file = std::filesystem::temp_directory_path() /
                        ("lumor-exec-kill-" + std::to_string(::getpid()));
  std::filesystem::remove(pid_file);
  base::ScopedContext ctx(Bg(), seconds(60));
  CmdResult r;
  std::thread runner([&] {
    r = ExecuteCmd(ctx, "sh", {"-c", HangingScript(pid_file)});
  });
  const int pgid = WaitForPid(pid_file);
  EXPECT_GT(pgid, 0);
  const int killed = KillRunningCommands();
  runner.join();
  std::filesystem::remove(pid_file);
  ASSERT_GT(pgid, 0);

  EXPECT_EQ(killed, 1);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error ? r.error->message() : "", "signal: killed");
  std::vector<int> live = LiveMembersAfterKill(pgid);
  EXPECT_TRUE(live.empty())
      << live.size() << " process(es) of the group still running";
  if (!live.empty()) ::kill(-pgid, SIGKILL);
  ExpectNoChildren();
  EXPECT_EQ(KillRunningCommands(), 0);
}

// What the command does on SIGTERM: a handler kills and reaps the running
// tool, then ends the process with 128 + the signal. Run in a child process
// so the handler's exit ends only that.
TEST(KillRunningCommandsTest, FromASignalHandlerWhileTheToolRuns) {
  const auto pid_file = std::filesystem::temp_directory_path() /
                        ("lumor-exec-signal-" + std::to_string(::getpid()));
  std::filesystem::remove(pid_file);
  const std::string script = HangingScript(pid_file);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction sa {};
    sa.sa_handler = [](int sig) {
      KillRunningCommands();
      ::_exit(128 + sig);
    };
    ::sigaction(SIGTERM, &sa, nullptr);
    base::ScopedContext ctx(Bg(), seconds(60));
    ExecuteCmd(ctx, "sh", {"-c", script});
    ::_exit(0);  // only if the signal never came
  }
  const int pgid = WaitForPid(pid_file);
  std::filesystem::remove(pid_file);
  EXPECT_GT(pgid, 0);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  ASSERT_GT(pgid, 0);
  std::vector<int> live = LiveMembersAfterKill(pgid);
  EXPECT_TRUE(live.empty())
      << live.size() << " process(es) of the group still running";
  if (!live.empty()) ::kill(-pgid, SIGKILL);
}

TEST(ExecuteCmdTest, ConcurrentRunsKeepTheirOwnOutput) {
  std::vector<std::thread> threads;
  std::vector<CmdResult> results(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &results] {
      results[i] = ExecuteCmd(
          Bg(), "sh",
          {"-c", "echo " + std::to_string(i) + "; exit " + std::to_string(i)});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].output, std::to_string(i) + "\n");
    EXPECT_EQ(results[i].exit_code, i);
  }
  ExpectNoChildren();
}

}  // namespace
}  // namespace lumor::utils
