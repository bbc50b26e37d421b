// ExecuteCmd: one external program, no shell, bound to a context.
//
// The child is started with fork and exec, in a process group of its own, so
// that a context's end can kill the program together with anything it
// started that still holds the output pipe. Between the two the child makes
// only async-signal-safe calls (the parent's other threads may hold locks in
// the child's copy of memory): it asks the kernel for SIGKILL when its parent
// ends (PR_SET_PDEATHSIG, which posix_spawn cannot set up), so that no
// program outlives the command however it ends, SIGKILL included. The parent
// polls the pipe in slices of at most kPollSlice, bounded by the context's
// deadline, so an explicit cancellation is noticed within one slice. Output
// past kMaxCmdOutput is not read: the group is killed then. Every path reaps
// the child and closes every descriptor it opened. Running programs are
// entered in a table that KillRunningCommands, called from a signal handler,
// uses to kill and reap them before the process ends.
#include "internal/utils/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/base/unique_fd.h"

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
  // A name with a slash is used as given. It is checked here as well as by
  // exec itself, whose failure user-mode emulators may not report (they turn
  // it into exit status 127).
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

enum class DrainEnd {
  kAgain,  // the pipe is empty for now
  kEof,    // every writer closed it
  kFull,   // more than `limit` bytes arrived: `out` holds the first `limit`
};

// Appends what the pipe holds now, reading at most one byte past `limit`.
// Kept out of line so that its buffer takes stack only while it reads: a
// call that ends before anything runs (no such program) stays shallow.
[[gnu::noinline]] DrainEnd Drain(int fd, std::string& out, size_t limit,
                                 std::optional<base::Error>& err) {
  char buf[4096];
  for (;;) {
    // One byte more than the limit tells a program that wrote exactly
    // `limit` bytes from one that goes on.
    const size_t room = limit + 1 - std::min(limit, out.size());
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, room));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > limit) {
        out.resize(limit);
        return DrainEnd::kFull;
      }
      continue;
    }
    if (n == 0) return DrainEnd::kEof;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) err = base::Error::FromErrno(errno, "read output");
    return DrainEnd::kAgain;
  }
}

int CeilMillis(Clock::duration d) {
  auto ms = std::chrono::ceil<milliseconds>(d).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, kPollSlice.count()));
}

// What the child does between fork and exec, prepared by the parent: the
// child allocates nothing.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int out;       // the output pipe's write end
  int exec_err;  // where a failed exec writes its errno (close-on-exec)
  pid_t parent;  // the parent's process id, taken before fork
  int fd_limit;  // descriptors below this are closed should close_range fail
};

// Writes the errno of a failed step to the parent and ends the child.
[[noreturn]] void ChildFails(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Closes the descriptors from `from` up to `to`, both included.
void CloseRange(int from, int to, int fd_limit) {
  if (from > to) return;
  if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to),
                    0) == 0)
    return;
  for (int fd = from; fd <= to && fd < fd_limit; ++fd) ::close(fd);
}

// The child's side: async-signal-safe calls only. It starts with every
// signal blocked (the parent's thread blocked them before fork), so none of
// the parent's handlers runs here.
[[noreturn]] void StartChild(const ChildPlan& p) {
  // SIGKILL when the thread that forked this child ends. That is the caller
  // of ExecuteCmd, which waits for the program before it returns, so in
  // effect: when the process ends, however it ends. A parent that ended
  // before the request took effect left this child to another one.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != p.parent) ::_exit(127);
  (void)::setpgid(0, 0);

  // Every descriptor the steps below use lies above the standard ones, so
  // that no dup2 meets its own source (one that did would keep the source's
  // close-on-exec flag).
  const int err = ::fcntl(p.exec_err, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (err < 0) ::_exit(127);
  const int out = ::fcntl(p.out, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (out < 0) ChildFails(err, errno);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) ChildFails(err, errno);
  const int in = ::fcntl(null, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (in < 0) ChildFails(err, errno);
  if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(out, STDERR_FILENO) < 0)
    ChildFails(err, errno);
  // Descriptors that other code left inheritable must not reach the program
  // (a stray write end of another pipe would keep it open).
  CloseRange(STDERR_FILENO + 1, err - 1, p.fd_limit);
  CloseRange(err + 1, INT_MAX, p.fd_limit);

  // Default dispositions (the agent ignores SIGPIPE, which a program must
  // not inherit, and handles the signals that end it) and an empty mask.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(p.path, p.argv, p.envp);
  ChildFails(err, errno);
}

// The bound for closing descriptors one by one, in the rare kernel without
// close_range.
int DescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
    return 1 << 16;
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
}

// The programs being run, so that KillRunningCommands can find them from a
// signal handler: a fixed table of lock-free atomics, nothing allocated.
// A slot's state moves
//   kFree -> kStarting   its owner (an ExecuteCmd call) reserved it and is
//                        starting the program, with signals blocked;
//         -> kRunning    `pid` is set;
//         -> kReaping    the program ended and its owner reaps it;
//   or kRunning -> kClaimed -> kKilled: KillRunningCommands took it, killed
//                        the group and reaped the program (or gave up);
// and back to kFree by its owner only. Whoever moved the slot out of
// kRunning alone may reap the program, so a process id is never signalled
// after it was freed and possibly reused.
enum SlotState : int {
  kFree,
  kStarting,
  kRunning,
  kReaping,
  kClaimed,
  kKilled,
};

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<pid_t> pid{0};
};
// The slots are read and written from a signal handler, so their atomics
// must be lock-free. ARMv5 (armel) has no atomic instructions: there GCC
// calls libgcc's __sync helpers, which run the kernel's compare-and-swap
// helper and are lock-free as well, though the compiler can only call them
// "sometimes lock-free".
#if defined(__linux__) && defined(__ARM_ARCH) && __ARM_ARCH < 6
static_assert(ATOMIC_INT_LOCK_FREE >= 1 && sizeof(pid_t) == sizeof(int));
#else
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);
#endif

// More programs at once than this run without a slot: they are not killed
// by KillRunningCommands. The agent runs one at a time.
constexpr size_t kSlots = 16;
Slot g_slots[kSlots];

Slot* ReserveSlot() {
  for (Slot& s : g_slots) {
    int expected = kFree;
    if (s.state.compare_exchange_strong(expected, kStarting)) return &s;
  }
  return nullptr;
}

// nanosleep, which may be used in a signal handler.
void SleepMillis(long ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = (ms % 1000) * 1'000'000;
  ::nanosleep(&ts, nullptr);
}

// A started child. Unless already reaped, its group is killed and the child
// reaped when the owner goes out of scope, so no way out (an exception
// included) leaves a zombie or a running program behind.
class Child {
 public:
  Child(pid_t pid, Slot* slot) : pid_(pid), slot_(slot) {}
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

  void KillGroup() const {
    // Once KillRunningCommands has taken the program, the group is its to
    // kill. After the owner reaped the leader, the group is killed still:
    // what the program started may hold the output pipe.
    if (taken_) return;
    if (!reaped_ && slot_ != nullptr && slot_->state.load() != kRunning) return;
    ::kill(-pid_, SIGKILL);
  }
  void TryReap() { Wait(WNOHANG); }
  void Reap() {
    while (!reaped_) Wait(0);
  }

 private:
  // Looks whether the child ended without reaping it (WNOWAIT), so that the
  // slot can be taken back while the id is still held by the zombie.
  void Wait(int options) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info,
                 WEXITED | WNOWAIT | options) != 0) {
      if (errno != EINTR) Finish(errno);
      return;
    }
    if (info.si_pid != 0) Finish(0);
  }

  // The child ended (`wait_errno` 0) or cannot be waited for.
  void Finish(int wait_errno) {
    bool taken = false;
    if (slot_ != nullptr) {
      int expected = kRunning;
      if (!slot_->state.compare_exchange_strong(expected, kReaping)) {
        // KillRunningCommands took it; it reaps the child within about two
        // seconds.
        taken = taken_ = true;
        for (int i = 0; i < 10'000 && slot_->state.load() != kKilled; ++i)
          SleepMillis(1);
      }
    }
    if (wait_errno == 0 || taken) {
      pid_t r;
      do {
        r = ::waitpid(pid_, &status_, 0);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        if (taken) {
          status_ = SIGKILL;  // the wait status of a child killed by SIGKILL
        } else {
          wait_err_ = base::Error::FromErrno(errno, "wait");
        }
      }
    } else {
      wait_err_ = base::Error::FromErrno(wait_errno, "wait");
    }
    if (slot_ != nullptr) slot_->state.store(kFree);
    reaped_ = true;
  }

  const pid_t pid_;
  Slot* const slot_;    // null when the table was full
  bool taken_ = false;  // KillRunningCommands killed and reaped it
  int status_ = 0;
  bool reaped_ = false;
  std::optional<base::Error> wait_err_;
};

// Blocks every signal on the calling thread for its lifetime: a handler that
// calls KillRunningCommands must not run between the start of a program and
// the moment it is entered in its slot.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

int KillRunningCommands() {
  const int saved_errno = errno;
  int killed = 0;
  for (Slot& s : g_slots) {
    // A program being started is entered within moments (its owner has
    // signals blocked meanwhile, so this is not its own thread).
    int state = s.state.load();
    for (int i = 0; state == kStarting && i < 1000; ++i) {
      SleepMillis(1);
      state = s.state.load();
    }
    if (state != kRunning || !s.state.compare_exchange_strong(state, kClaimed))
      continue;  // free, or ended and being reaped by its owner
    const pid_t pid = s.pid.load();
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // should it have left its group
    for (int i = 0; i < 2000; ++i) {
      int status;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) break;
      SleepMillis(1);
    }
    s.state.store(kKilled);
    ++killed;
  }
  errno = saved_errno;
  return killed;
}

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
  base::UniqueFd rd(fds[0]), wr(fds[1]);
  // Only the parent's end is non-blocking; the child's stays blocking.
  if (::fcntl(rd.get(), F_SETFL, O_NONBLOCK) != 0) {
    res.error = base::Error::FromErrno(errno, "pipe");
    return res;
  }

  // A failed exec reports its errno here; a successful one closes the
  // child's copy, so the parent reads end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    res.error = base::Error::FromErrno(errno, "pipe");
    return res;
  }
  base::UniqueFd exec_rd(fds[0]), exec_wr(fds[1]);
  const ChildPlan plan{
      path->c_str(),    argv.data(),   env.empty() ? environ : envp.data(),
      wr.get(),         exec_wr.get(), ::getpid(),
      DescriptorLimit()};

  pid_t pid = -1;
  int rc = 0;
  Slot* slot = nullptr;
  {
    SignalsBlocked blocked;
    slot = ReserveSlot();
    pid = ::fork();
    if (pid == 0) StartChild(plan);
    if (pid < 0) rc = errno;
    // Set on both sides, so that the group exists before the program is
    // entered as running, whichever of the two runs first.
    if (pid > 0) (void)::setpgid(pid, pid);
    if (slot != nullptr) {
      if (rc == 0) {
        slot->pid.store(pid);
        slot->state.store(kRunning);
      } else {
        slot->state.store(kFree);
      }
    }
  }
  wr.reset();  // the child has its copies; EOF comes when they are closed
  exec_wr.reset();
  if (rc != 0) {
    res.error = base::Error::FromErrno(rc, "exec \"" + name + "\"");
    return res;
  }

  Child child(pid, slot);
  // Until the exec has happened or failed, bounded by the context as the
  // rest of the run is (a child stopped before its exec would keep the pipe
  // open). Once the context ends, the loop below kills and reaps it.
  while (!ctx.Err()) {
    int wait_ms = CeilMillis(kPollSlice);
    if (auto d = ctx.Deadline()) wait_ms = CeilMillis(*d - Clock::now());
    pollfd p{exec_rd.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, wait_ms);
    if (n == 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0) break;  // the run's own loop goes on from here
    int exec_errno = 0;
    ssize_t got;
    do {
      got = ::read(exec_rd.get(), &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
      child.Reap();
      res.error = base::Error::FromErrno(exec_errno, "exec \"" + name + "\"");
      return res;
    }
    break;  // end of file: the program runs
  }
  exec_rd.reset();

  bool eof = false, full = false;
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
        const DrainEnd end =
            Drain(rd.get(), res.output, kMaxCmdOutput, run_err);
        eof = end == DrainEnd::kEof;
        // Past the limit nothing more is read: the program is stopped, as
        // it would be at the deadline, only without waiting for that.
        full = end == DrainEnd::kFull;
        if (run_err || full) break;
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
  if ((ctx_err || run_err || full) && (!child.reaped() || !eof))
    child.KillGroup();
  child.Reap();
  rd.reset();

  // The context's end wins over whatever the program did.
  if (!ctx_err) ctx_err = ctx.Err();
  res.truncated = full;
  const int status = child.status();
  if (ctx_err) {
    res.exit_code = -1;
    res.error = *ctx_err;
  } else if (run_err || child.wait_error()) {
    res.exit_code = -1;
    res.error = run_err ? *run_err : *child.wait_error();
  } else if (full && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    // Killed here for its output: a success with what it wrote up to the
    // limit.
    res.exit_code = 0;
  } else if (WIFEXITED(status)) {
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
