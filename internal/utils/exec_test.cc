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
#include "tests/support/temp_dir.h"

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

// A shell command that starts `what` (a command line) as a process that
// records its pid in `pid_file` and then sleeps, in the way `how` says, and
// waits (up to 10 s) for the record: a program leaving something behind.
std::string LeaveBehind(const std::string& how, const std::string& pid_file,
                        const std::string& redirect) {
  const std::string child = "sh -c 'echo $$ > " + pid_file + ".tmp && mv " +
                            pid_file + ".tmp " + pid_file +
                            " && exec sleep 600'" + redirect;
  std::string start;
  if (how == "group") start = child + " &";
  if (how == "double fork") start = "( " + child + " & )";
  if (how == "session") start = "setsid -f " + child;
  return start + "\ni=0; while [ ! -s " + pid_file + " ] && [ $i -lt 1000 ]; " +
         "do sleep 0.01; i=$((i+1)); done\n";
}

// Whether process `pid` still exists in any state, looked at once or, with
// `wait`, for up to 10 s (one killed and reparented to init is reaped by
// init in its own time); one that does is killed, so that it does not
// outlive the test.
bool StillThere(int pid, bool wait = false) {
  if (pid <= 0) return false;
  for (int i = 0; wait && i < 1000 && ::kill(pid, 0) == 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  if (::kill(pid, 0) != 0) return false;
  ::kill(pid, SIGKILL);
  return true;
}

// A program that answers and exits, leaving a process behind: in its group,
// after a double fork (reparented to this process), or in a session of its
// own. The run ends with the program's answer and status, and nothing it
// left remains, whether that held the output pipe (it is given kOutputGrace
// for the rest of the output) or not.
//
// A user-mode emulator (a cross build's tests) refuses to make this process
// a subreaper: there what left the program's group is not reached, and the
// test says so by ending as skipped.
TEST(ExecuteCmdTest, WhatAProgramLeavesBehindEndsWithTheRun) {
  const bool subreaper = BecomeChildSubreaper();
  testsupport::TempDir dir;
  const std::string pid_file = dir.Path("left.pid");
  struct Case {
    std::string how;
    bool holds_pipe;
    std::string tail;  // after the answer
    int code;
    std::string error;
  };
  const Case cases[] = {
      {"group", false, "exit 0", 0, ""},
      {"double fork", false, "exit 0", 0, ""},
      {"session", false, "exit 0", 0, ""},
      {"group", true, "exit 0", 0, ""},
      {"double fork", true, "exit 0", 0, ""},
      {"session", true, "exit 0", 0, ""},
      {"session", true, "exit 3", 3, "exit status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + (c.holds_pipe ? ", holding the pipe" : "") + ", " +
                 c.tail);
    std::filesystem::remove(pid_file);
    const int fds_before = CountOpenFds();
    // The deadline only bounds the test: the run must end well before it.
    base::ScopedContext ctx(Bg(), seconds(20));
    CmdResult r = ExecuteCmd(
        ctx, "sh",
        {"-c",
         LeaveBehind(c.how, pid_file, c.holds_pipe ? "" : " >/dev/null 2>&1") +
             "echo balanced; " + c.tail});
    EXPECT_EQ(r.output, "balanced\n");
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.error ? r.error->message() : "", c.error);
    const int left = WaitForPid(pid_file);
    EXPECT_GT(left, 0);
    if (subreaper || c.how == "group") {
      EXPECT_FALSE(StillThere(left, !subreaper))
          << "process " << left << " left behind";
    } else {
      StillThere(left);
    }
    EXPECT_EQ(CountOpenFds(), fds_before);
    ExpectNoChildren();
  }
  if (!subreaper) {
    GTEST_SKIP() << "this process cannot be a child subreaper here (under a "
                    "user-mode emulator): what left the group was not checked";
  }
}

// Output written after the program's exit by what it started comes with the
// program's, however the writer is attached; a context that ends during the
// grace still wins.
TEST(ExecuteCmdTest, OutputAfterTheProgramsExit) {
  const bool subreaper = BecomeChildSubreaper();
  testsupport::TempDir dir;
  const std::string pid_file = dir.Path("left.pid");
  {
    CmdResult r = ExecuteCmd(Bg(), "sh", {"-c", "echo a; (echo b) & exit 0"});
    EXPECT_EQ(r.output, "a\nb\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.error.has_value()) << r.error->message();
  }
  {
    base::ScopedContext ctx(Bg(), kOutputGrace / 4);
    CmdResult r = ExecuteCmd(
        ctx, "sh", {"-c", "echo a; " + LeaveBehind("session", pid_file, "")});
    EXPECT_EQ(r.output, "a\n");
    EXPECT_EQ(r.exit_code, -1);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->Is(base::ErrDeadlineExceeded())) << r.error->message();
    const int left = WaitForPid(pid_file);
    EXPECT_GT(left, 0);
    if (subreaper) {
      EXPECT_FALSE(StillThere(left)) << "process " << left << " left behind";
    } else {
      StillThere(left);
    }
  }
  ExpectNoChildren();
}

// One program at a time: a call made while another's program runs waits for
// its turn, within its own context.
TEST(ExecuteCmdTest, ACallWaitsForTheRunningProgramWithinItsContext) {
  base::ScopedContext first(Bg(), seconds(60));
  CmdResult hung;
  std::thread runner([&] { hung = ExecuteCmd(first, "sleep", {"60"}); });
  // Until the first program runs: `sleep` is a child of this process then.
  for (int i = 0; i < 1000; ++i) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  {
    base::ScopedContext second(Bg(), milliseconds(200));
    CmdResult r = ExecuteCmd(second, "sh", {"-c", "echo ran"});
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.exit_code, -1);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->Is(base::ErrDeadlineExceeded())) << r.error->message();
  }
  first.Cancel();
  runner.join();
  EXPECT_TRUE(hung.error && hung.error->Is(base::ErrCanceled()));
  ExpectNoChildren();
}

// What the command does on its way out (a signal's handler, a fatal error):
// KillCommandsForExit kills the running program with its group and whatever
// it left elsewhere, and reaps them. Each case runs in a child process made
// a subreaper, which ends after it; its exit status says how its own part
// went.
TEST(KillCommandsForExitTest, NothingOfTheProgramIsLeft) {
  testsupport::TempDir dir;
  const std::string group = dir.Path("group.pid"),
                    session = dir.Path("session.pid"),
                    orphan = dir.Path("orphan.pid");
  // The program records its own pid (its group's) and leaves three
  // processes: in its group, in a new session, after a double fork.
  const std::string pgid_file = dir.Path("program.pid");
  const std::string script =
      LeaveBehind("group", group, "") + LeaveBehind("session", session, "") +
      LeaveBehind("double fork", orphan, "") + HangingScript(pgid_file);

  enum class From { kSignalHandler, kAnotherThread };
  for (From from : {From::kSignalHandler, From::kAnotherThread}) {
    SCOPED_TRACE(from == From::kSignalHandler ? "signal handler"
                                              : "another thread");
    for (const auto& f : {group, session, orphan, pgid_file})
      std::filesystem::remove(f);
    // The child process asks for what the test process is told here.
    const bool subreaper = BecomeChildSubreaper();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)BecomeChildSubreaper();
      if (from == From::kSignalHandler) {
        struct sigaction sa {};
        sa.sa_handler = [](int sig) {
          KillCommandsForExit();
          ::_exit(128 + sig);
        };
        ::sigaction(SIGTERM, &sa, nullptr);
        base::ScopedContext ctx(Bg(), seconds(60));
        ExecuteCmd(ctx, "sh", {"-c", script});
        ::_exit(11);  // only if the signal never came
      }
      base::ScopedContext ctx(Bg(), seconds(60));
      CmdResult r;
      std::thread runner([&] { r = ExecuteCmd(ctx, "sh", {"-c", script}); });
      if (WaitForPid(pgid_file) <= 0) ::_exit(12);
      KillCommandsForExit();
      runner.join();
      if (r.exit_code != -1 || !r.error ||
          r.error->message() != "signal: killed")
        ::_exit(13);
      // Nothing starts after it.
      r = ExecuteCmd(Bg(), "sh", {"-c", "echo ran"});
      if (r.exit_code != -1 || r.output != "") ::_exit(14);
      ::_exit(0);
    }
    const int pgid = WaitForPid(pgid_file);
    EXPECT_GT(pgid, 0);
    if (from == From::kSignalHandler) ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status),
              from == From::kSignalHandler ? 128 + SIGTERM : 0);
    for (const auto& f : {group, session, orphan}) {
      const int left = WaitForPid(f);
      EXPECT_GT(left, 0) << f;
      // Reaped in the child process before it ended: gone at once. Without
      // a subreaper only the group is reached.
      if (subreaper || f == group) {
        EXPECT_FALSE(StillThere(left, !subreaper))
            << "process " << left << " left behind";
      } else {
        StillThere(left);
      }
    }
    if (pgid > 0) {
      std::vector<int> live = LiveMembersAfterKill(pgid);
      EXPECT_TRUE(live.empty())
          << live.size() << " process(es) of the group still running";
      if (!live.empty()) ::kill(-pgid, SIGKILL);
    }
  }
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
