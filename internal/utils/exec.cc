// ExecuteCmd: one external program, no shell, bound to a context.
//
// The child is started with posix_spawn (glibc implements it with
// clone(CLONE_VM | CLONE_VFORK), so nothing of the parent's memory is
// copied) in a process group of its own, so that a context's end can kill
// the program together with anything it started that still holds the output
// pipe. The parent polls the pipe in slices of at most kPollSlice, bounded by
// the context's deadline, so an explicit cancellation is noticed within one
// slice. Every path reaps the child and closes every descriptor it opened.
#include "internal/utils/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "internal/utils/unique_fd.h"
#include "pkg/base/result.h"

extern char** environ;

namespace lumor::utils {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPollSlice{50};

// Whether `path` names a regular file this process may execute; errno-style
// code (0 when it may).
int CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

base::Result<std::string> LookPath(const std::string& name) {
  // A name with a slash is used as given. It is checked here rather than
  // left to posix_spawn, which cannot report exec failures everywhere (user-
  // mode emulators turn them into exit status 127).
  if (name.find('/') != std::string::npos) {
    if (int err = CheckExecutable(name); err != 0) {
      return base::Error::FromErrno(err, "exec \"" + name + "\"");
    }
    return name;
  }
  if (!name.empty()) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view()
                                             : rest.substr(colon + 1);
      // Empty and relative entries name the current directory (or one below
      // it); programs are never taken from there.
      if (dir.empty() || dir.front() != '/') continue;
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (CheckExecutable(candidate) == 0) return candidate;
    }
  }
  return base::Error::Wrap("exec: \"" + name + "\"", ErrExecutableNotFound());
}

std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  std::string s = d != nullptr ? d : "signal " + std::to_string(sig);
  if (!s.empty())
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Appends what the pipe holds now. Returns false at end of file.
bool Drain(int fd, std::string& out, size_t limit,
           std::optional<base::Error>& err) {
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = limit - std::min(limit, out.size());
      out.append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) err = base::Error::FromErrno(errno, "read output");
    return true;
  }
}

int CeilMillis(Clock::duration d) {
  auto ms = std::chrono::ceil<milliseconds>(d).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, kPollSlice.count()));
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A started child. Unless already reaped, its group is killed and the child
// reaped when the owner goes out of scope, so no way out (an exception
// included) leaves a zombie or a running program behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (!reaped_) {
      KillGroup();
      Reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool reaped() const { return reaped_; }
  int status() const { return status_; }
  // Set when the child could not be waited for (ECHILD: someone else, e.g.
  // a SIGCHLD set to SIG_IGN, reaped it); its status is then unknown.
  const std::optional<base::Error>& wait_error() const { return wait_err_; }

  void KillGroup() const { ::kill(-pid_, SIGKILL); }
  void TryReap() { Wait(WNOHANG); }
  void Reap() {
    while (!reaped_) Wait(0);
  }

 private:
  void Wait(int options) {
    pid_t r = ::waitpid(pid_, &status_, options);
    if (r == pid_) {
      reaped_ = true;
    } else if (r < 0 && errno != EINTR) {
      wait_err_ = base::Error::FromErrno(errno, "wait");
      reaped_ = true;
    }
  }

  const pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
  std::optional<base::Error> wait_err_;
};

}  // namespace

const base::Error& ErrExecutableNotFound() {
  static const base::Error* e =
      new base::Error(base::Error::New("executable file not found in $PATH"));
  return *e;
}

CmdResult ExecuteCmd(const base::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  CmdResult res;
  if (auto err = ctx.Err()) {
    res.error = *err;
    return res;
  }
  auto path = LookPath(name);
  if (!path) {
    res.error = path.error();
    return res;
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (!env.empty()) {
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    res.error = base::Error::FromErrno(errno, "pipe");
    return res;
  }
  UniqueFd rd(fds[0]), wr(fds[1]);
  // Only the parent's end is non-blocking; the child's stays blocking.
  if (::fcntl(rd.get(), F_SETFL, O_NONBLOCK) != 0) {
    res.error = base::Error::FromErrno(errno, "pipe");
    return res;
  }

  pid_t pid = -1;
  int rc;
  {
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, wr.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&s.actions, wr.get(), STDERR_FILENO);
    // Descriptors that other code left inheritable must not reach the
    // program (a stray write end of another pipe would keep it open).
    posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
    // Own process group; default signal dispositions (the agent ignores
    // SIGPIPE, which a program must not inherit) and an empty signal mask.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP |
                                          POSIX_SPAWN_SETSIGDEF |
                                          POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    rc = posix_spawn(&pid, path->c_str(), &s.actions, &s.attr, argv.data(),
                     env.empty() ? environ : envp.data());
  }
  wr.reset();  // the child has its copies; EOF comes when they are closed
  if (rc != 0) {
    res.error = base::Error::FromErrno(rc, "exec \"" + name + "\"");
    return res;
  }

  Child child(pid);
  bool eof = false;
  std::optional<base::Error> ctx_err, run_err;
  milliseconds backoff{1};
  while (!eof || !child.reaped()) {
    if ((ctx_err = ctx.Err())) break;
    int wait_ms = CeilMillis(kPollSlice);
    if (auto d = ctx.Deadline()) wait_ms = CeilMillis(*d - Clock::now());
    if (!eof) {
      pollfd p{rd.get(), POLLIN, 0};
      int n = ::poll(&p, 1, wait_ms);
      if (n < 0 && errno != EINTR) {
        run_err = base::Error::FromErrno(errno, "poll");
        break;
      }
      if (n > 0) {
        eof = !Drain(rd.get(), res.output, kMaxCmdOutput, run_err);
        if (run_err) break;
      }
    } else {
      // Output is complete; the program has yet to exit. Sleep briefly
      // (waking at once on cancellation) and look again.
      ctx.WaitFor(std::min(backoff, milliseconds(std::max(wait_ms, 1))));
      backoff = std::min(backoff * 2, kPollSlice);
    }
    if (!child.reaped()) child.TryReap();
  }

  // Kill the group while its leader is not reaped (its id cannot be reused
  // then), or while someone in the group may still hold the pipe.
  if ((ctx_err || run_err) && (!child.reaped() || !eof)) child.KillGroup();
  child.Reap();
  rd.reset();

  // The context's end wins over whatever the program did.
  if (!ctx_err) ctx_err = ctx.Err();
  if (ctx_err) {
    res.exit_code = -1;
    res.error = *ctx_err;
  } else if (run_err || child.wait_error()) {
    res.exit_code = -1;
    res.error = run_err ? *run_err : *child.wait_error();
  } else if (const int status = child.status(); WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
    if (res.exit_code != 0) {
      res.error =
          base::Error::New("exit status " + std::to_string(res.exit_code));
    }
  } else if (WIFSIGNALED(status)) {
    res.exit_code = -1;
    std::string text = "signal: " + SignalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    res.error = base::Error::New(std::move(text));
  } else {
    res.exit_code = -1;
    res.error =
        base::Error::New("wait: unexpected status " + std::to_string(status));
  }
  return res;
}

}  // namespace lumor::utils
