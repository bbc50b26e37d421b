/*
 * Spawns programs for tests with a time limit, feeding them /dev/null and gathering their output
 * through pipes or raw pseudo-terminals. RunBounded is the core: it prepares descriptors, spawns,
 * drains both outputs in one poll loop, then reaps the child, applying the same deadlines in both
 * phases. OpenPty supplies its terminal streams, and CanUnshareNetwork is a probe run through it.
 * The remaining helpers produce the words, environment and reachable program copies that such runs
 * take as input.
 */
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

extern char** environ;

namespace lumor::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// The result borrows the strings' buffers, so `v` must outlive it unchanged. The trailing null
// ends the list the way exec expects: {"ip", "link"} gives three entries.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

base::Result<Pty> OpenPty(unsigned short columns) {
  Pty pty;
  pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master.valid()) return base::Error::FromErrno(errno, "posix_openpt");
  if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0)
    return base::Error::FromErrno(errno, "grantpt/unlockpt");
  char name[128];
  // ptsname_r hands back its error number, so that value is reported instead of errno.
  if (int err = ::ptsname_r(pty.master.get(), name, sizeof name); err != 0)
    return base::Error::FromErrno(err, "ptsname");
  pty.terminal.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.terminal.valid())
    return base::Error::FromErrno(errno, std::string("open ") + name);
  // Without raw mode the terminal's output processing would turn "\n" into "\r\n" and tests would
  // not see the exact bytes written.
  termios t{};
  if (::tcgetattr(pty.terminal.get(), &t) != 0)
    return base::Error::FromErrno(errno, "tcgetattr");
  ::cfmakeraw(&t);
  if (::tcsetattr(pty.terminal.get(), TCSANOW, &t) != 0)
    return base::Error::FromErrno(errno, "tcsetattr");
  winsize ws{};
  ws.ws_col = columns;
  ws.ws_row = 24;
  if (::ioctl(pty.terminal.get(), TIOCSWINSZ, &ws) != 0)
    return base::Error::FromErrno(errno, "TIOCSWINSZ");
  return pty;
}

Finished RunBounded(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env,
                    std::chrono::seconds limit, Stream out_mode,
                    Stream err_mode, const RunOptions& options) {
  // Returning `f` untouched is how a failure before or during the spawn is reported: started stays
  // false and exit_code stays -1.
  Finished f;
  if (argv.empty()) return f;
  const Stream modes[2] = {out_mode, err_mode};
  // Index 0 is standard output and 1 is standard error; in each pair [0] is the test's end and [1]
  // the child's. -1 marks an end that does not exist or is already closed, so close_all can run at
  // any stage.
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  auto close_all = [&] {
    for (auto& p : pipes) {
      for (int& fd : p) {
        if (fd >= 0) close(fd);
        fd = -1;
      }
    }
  };
  for (int i = 0; i < 2; ++i) {
    if (modes[i] == Stream::kTerminal) {
      auto pty = OpenPty(80);
      if (!pty) {
        close_all();
        return f;
      }
      pipes[i][0] = pty->master.release();
      pipes[i][1] = pty->terminal.release();
    } else if ((modes[i] == Stream::kCaptured || modes[i] == Stream::kGone) &&
               pipe2(pipes[i], O_CLOEXEC) != 0) {
      close_all();
      return f;
    }
    // A reader that is gone before the child writes anything: closed before
    // the child starts, not after, when the child may have written already.
    if (modes[i] == Stream::kGone) {
      close(pipes[i][0]);
      pipes[i][0] = -1;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  for (int i = 0; i < 2; ++i) {
    if (modes[i] == Stream::kClosed) {
      posix_spawn_file_actions_addclose(&fa, i + 1);
    } else if (modes[i] == Stream::kDiscarded) {
      posix_spawn_file_actions_addopen(&fa, i + 1, "/dev/null", O_WRONLY, 0);
    } else {
      // The duplicate does not inherit O_CLOEXEC, so the child keeps descriptor 1 or 2 while the
      // original pipe ends vanish at exec.
      posix_spawn_file_actions_adddup2(&fa, pipes[i][1], i + 1);
    }
  }
  std::vector<char*> args = CStrings(argv), envp = CStrings(env);
  // The child starts with SIGPIPE at its default action whatever this
  // process does with it, so the command has to deal with it itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid, which is what makes signalling
    // -pid valid below.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // This process must drop its copies of the child's ends; while one stayed open, the reads below
  // would never see the end of the output.
  for (int i = 0; i < 2; ++i) {
    if (pipes[i][1] >= 0) close(pipes[i][1]);
    pipes[i][1] = -1;
  }
  if (rc != 0) {
    close_all();
    return f;
  }
  f.started = true;

  // At the limit the child (or its group) is stopped: SIGKILL at once, or
  // SIGTERM and SIGKILL after the grace period.
  const pid_t target = options.own_group ? -pid : pid;
  const auto deadline = Clock::now() + limit;
  const auto hard_deadline = deadline + options.grace;
  bool termed = false;
  // Called with the current time from both loops; `termed` and `killed` make each signal go out
  // once. With a limit of 5 s and a grace of 2 s, SIGTERM goes out at 5 s and SIGKILL at 7 s; with
  // no grace, SIGKILL goes out at 5 s.
  auto stop_when_due = [&](Clock::time_point now) {
    if (!termed && now >= deadline) {
      termed = f.timed_out = true;
      if (options.grace.count() > 0) {
        kill(target, SIGTERM);
      } else {
        kill(target, SIGKILL);
        f.killed = true;
      }
    }
    if (termed && !f.killed && now >= hard_deadline) {
      kill(target, SIGKILL);
      f.killed = true;
    }
  };

  // poll ignores entries with a negative descriptor, so streams without a reading end need no
  // special case. When neither stream has one, the loop is skipped and the wait below enforces the
  // limit.
  pollfd fds[2] = {{pipes[0][0], POLLIN, 0}, {pipes[1][0], POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  int open_fds = (fds[0].fd >= 0) + (fds[1].fd >= 0);
  while (open_fds > 0) {
    auto now = Clock::now();
    stop_when_due(now);
    // Whatever still holds the pipes after SIGKILL is not waited for.
    if (f.killed) break;
    // Sleeps no longer than the next signal is due. The clamp to 0 matters because a negative
    // timeout makes poll wait forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        (termed ? hard_deadline : deadline) - now);
    int n =
        poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A terminal's master reads EIO once the child's side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Descriptors are left here only when the loop broke off early, after SIGKILL or a poll error.
  for (auto& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  // A child can close its outputs and go on running, so this polls every 10 ms instead of
  // blocking, and the deadlines still apply.
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return f;
    stop_when_due(Clock::now());
    usleep(10'000);
  }
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    f.term_signal = WTERMSIG(status);
    // The note lands in `err` even when standard error was not captured; exit_code stays -1.
    f.err += "killed by signal " + std::to_string(f.term_signal);
  }
  return f;
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// Runs of whitespace count as one separator: " a  b " gives {"a", "b"}, and blank text gives an
// empty list.
std::vector<std::string> SplitWords(std::string_view s) {
  std::istringstream in{std::string(s)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> CommandUnderTest() {
  // An empty variable counts as unset.
  if (const char* c = std::getenv("METRICSTEST_E2E_COMMAND");
      c != nullptr && *c != '\0') {
    return SplitWords(c);
  }
  return SplitWords(METRICSTEST_COMMAND);
}

bool OthersCanReach(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return false;
  // Walks from the path up to the root: for /tmp/x it tests /tmp/x, /tmp and then /. A failed stat
  // counts as unreachable.
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
    if (!p.has_relative_path()) return true;  // the root
    p = p.parent_path();
  }
}

base::Result<ReachableCopy> ReachableCopy::Make(const std::string& program) {
  std::vector<std::string> candidates;
  std::error_code ec;
  if (auto tmp = std::filesystem::temp_directory_path(ec); !ec)
    candidates.push_back(tmp.string());
  candidates.insert(candidates.end(), {"/tmp", "/var/tmp"});
  // Collects one reason per rejected directory for the final error.
  std::string why;
  for (const std::string& top : candidates) {
    struct statvfs fs {};
    if (!OthersCanReach(top)) {
      why += " " + top + " (not searchable by others);";
      continue;
    }
    if (::statvfs(top.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC) != 0) {
      why += " " + top + " (mounted noexec);";
      continue;
    }
    std::string dir = top + "/metricstest-copy.XXXXXX";
    // mkdtemp replaces the X's in place, so `dir` then names the real directory.
    if (::mkdtemp(dir.data()) == nullptr) {
      why += " " + top + " (" + std::strerror(errno) + ");";
      continue;
    }
    const std::string name = std::filesystem::path(program).filename();
    // Built before the copying starts, so that its destructor removes the directory on each error
    // return below.
    ReachableCopy copy(dir, name);
    std::filesystem::copy_file(program, copy.path(), ec);
    if (ec) return base::Error::New("copy " + program + ": " + ec.message());
    // mkdtemp creates the directory with mode 0700, which would keep other users out.
    if (::chmod(dir.c_str(), 0755) != 0 ||
        ::chmod(copy.path().c_str(), 0755) != 0)
      return base::Error::FromErrno(errno, "chmod " + copy.path());
    return copy;
  }
  return base::Error::New("no directory that every user can reach and run " +
                          std::string("programs in:") + why);
}

ReachableCopy::~ReachableCopy() {
  // A moved-from object has an empty dir_ and must leave the directory to its new owner.
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Runs `true` in a new namespace, so a missing tool, a refusal and a timeout all give false.
bool CanUnshareNetwork() {
  Finished probe = RunBounded({"unshare", "-n", "true"},
                              {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                              std::chrono::seconds(20));
  return probe.started && probe.exit_code == 0;
}

}  // namespace lumor::testsupport
