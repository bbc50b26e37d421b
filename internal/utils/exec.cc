// ExecuteCmd: one external program, no shell, bound to a context.
//
// The child is started with fork and exec, in a process group of its own.
// Between the two the child makes only async-signal-safe calls (the parent's
// other threads may hold locks in the child's copy of memory): it asks the
// kernel for SIGKILL when its parent ends (PR_SET_PDEATHSIG, which
// posix_spawn cannot set up), so that no program outlives the command however
// it ends, SIGKILL included. The parent polls the pipe in slices of at most
// kPollSlice, bounded by the context's deadline, so an explicit cancellation
// is noticed within one slice. Output past kMaxCmdOutput is not read.
//
// Programs run one at a time. When a run ends (exit and end of file, exit
// and kOutputGrace, the context's end, the output limit) the program's group
// is killed while its zombie still holds the group's id, the program is
// reaped, and in a subreaper every other child of the process (what the
// program left outside its group, reparented here) is killed and reaped.
// KillCommandsForExit does the same from a signal handler: it takes the
// children over from the runner (see ChildSection) and kills every child of
// the process, the program being run among them, with their groups.
#include "internal/utils/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <mutex>
#include <optional>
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

// How long processes killed with SIGKILL are waited for. SIGKILL ends a
// process at once unless it sleeps uninterruptibly in the kernel (a hung
// driver, a dead network file system); such a one is left behind after this.
constexpr long long kKillWaitMs = 2000;

// ---- Who may signal and reap this process's children.
//
// A child's process id (and its group's, when it leads one) is not reused
// until the child is reaped, so a child may be signalled by id safely only by
// whoever alone reaps it. Two parties do: the thread running a program
// (ExecuteCmd, one at a time) and KillCommandsForExit, which takes over when
// the process ends. `g_children` says which of the two acts; the runner acts
// only within a ChildSection, which blocks signals on its thread so that a
// handler calling KillCommandsForExit never waits there for its own thread.
enum : int {
  kIdle,     // nobody acts; a runner may start a section
  kRunner,   // a runner's section
  kStopper,  // KillCommandsForExit took over: no runner acts any more
  kStopped,  // KillCommandsForExit has finished
};
std::atomic<int> g_children{kIdle};
// Set first by KillCommandsForExit: a runner's section that waits for
// processes to end stops waiting, so that the stopper takes over at once.
std::atomic<bool> g_stopping{false};
// Set by BecomeChildSubreaper: every child left at the end of a run is that
// run's leftover.
std::atomic<bool> g_subreaper{false};
// One program at a time, so that the children a run ends with are its own.
std::mutex g_turn;

// The state above is used from signal handlers, so its atomics must be
// lock-free. ARMv5 (armel) has no atomic instructions: there GCC calls
// libgcc's __sync helpers, which run the kernel's compare-and-swap helper and
// are lock-free as well, though the compiler can only call them "sometimes
// lock-free".
#if defined(__linux__) && defined(__ARM_ARCH) && __ARM_ARCH < 6
static_assert(ATOMIC_INT_LOCK_FREE >= 1 && ATOMIC_BOOL_LOCK_FREE >= 1);
#else
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);
#endif

// CLOCK_MONOTONIC in milliseconds; usable in a signal handler.
long long NowMillis() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// nanosleep, which may be used in a signal handler.
void SleepMillis(long long ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  ::nanosleep(&ts, nullptr);
}

// The parent's process id in /proc/<name>/stat, opened below `proc`; 0 when
// it cannot be read. Async-signal-safe.
pid_t ParentOf(int proc, const char* name) {
  char path[32];
  const size_t len = ::strlen(name);
  if (len == 0 || len + sizeof "/stat" > sizeof path) return 0;
  ::memcpy(path, name, len);
  ::memcpy(path + len, "/stat", sizeof "/stat");
  const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // "pid (comm) S ppid ...": the name is at most 15 bytes, so the parent is
  // well within the first line's first few hundred bytes, and no field after
  // the name holds a ')'.
  char stat[512];
  ssize_t n;
  do {
    n = ::read(fd, stat, sizeof stat);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  ssize_t close = n - 1;
  while (close >= 0 && stat[close] != ')') --close;
  if (close < 0) return 0;
  ssize_t at = close + 4;  // past ") S "
  pid_t ppid = 0;
  for (; at < n && stat[at] >= '0' && stat[at] <= '9'; ++at) {
    if (ppid > 100'000'000) return 0;
    ppid = ppid * 10 + (stat[at] - '0');
  }
  return ppid;
}

// Calls `f(pid)` for every process whose parent is this one, as /proc lists
// them. Async-signal-safe: the directory is read with getdents64 into a
// buffer on the stack. False when /proc cannot be read.
template <typename F>
bool ForEachChild(F&& f) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  const pid_t self = ::getpid();
  // struct linux_dirent64: u64 inode, s64 offset, u16 record length, u8
  // type, then the name.
  constexpr size_t kReclenAt = 16, kNameAt = 19;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, proc, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at + static_cast<long>(kNameAt) < n;) {
      unsigned short reclen = 0;
      ::memcpy(&reclen, buf + at + kReclenAt, sizeof reclen);
      if (reclen == 0) break;
      const char* name = buf + at + kNameAt;
      at += reclen;
      if (name[0] < '1' || name[0] > '9') continue;  // not a process
      pid_t pid = 0;
      bool digits = true;
      for (const char* c = name; *c != '\0' && digits; ++c) {
        digits = *c >= '0' && *c <= '9' && pid < 100'000'000;
        pid = pid * 10 + (*c - '0');
      }
      if (digits && ParentOf(proc, name) == self) f(pid);
    }
  }
  ::close(proc);
  return true;
}

// Kills every child of this process with SIGKILL, with its group should it
// lead one, and reaps it. What a killed child leaves behind comes back to
// this process (a subreaper) and is taken in a later round, until no child is
// left, the clock passes `until` or `yield` is set. Async-signal-safe.
void KillChildren(long long until, const std::atomic<bool>* yield) {
  for (long long pause = 1;; pause = std::min<long long>(pause * 2, 50)) {
    int status;
    pid_t r;
    do {
      r = ::waitpid(-1, &status, WNOHANG);
    } while (r > 0 || (r < 0 && errno == EINTR));
    if (r < 0) return;  // no child left
    if (!ForEachChild([](pid_t pid) {
          ::kill(-pid, SIGKILL);
          ::kill(pid, SIGKILL);
        }))
      return;
    if (NowMillis() >= until || (yield != nullptr && yield->load())) return;
    SleepMillis(pause);
  }
}

// A runner's turn to signal or reap children, for its lifetime, with every
// signal blocked on the thread. ok() is false once KillCommandsForExit has
// taken over: the runner then leaves the children to it.
class ChildSection {
 public:
  ChildSection() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
    int idle = kIdle;
    ok_ = g_children.compare_exchange_strong(idle, kRunner);
  }
  ~ChildSection() {
    if (ok_) g_children.store(kIdle);
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  ChildSection(const ChildSection&) = delete;
  ChildSection& operator=(const ChildSection&) = delete;

  bool ok() const { return ok_; }

 private:
  sigset_t old_;
  bool ok_;
};

// A started program. Its end (End, or the destructor on any other way out,
// an exception included) kills what is left of its group and reaps it, and
// in a subreaper kills and reaps whatever else is left.
class Program {
 public:
  explicit Program(pid_t pid) : pid_(pid) {}
  ~Program() { End(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether the program has exited, looked at without reaping it: until End
  // its zombie keeps its process id, and so its group's, from being reused.
  bool Exited() {
    if (exited_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info,
                 WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) return false;
      // ECHILD: reaped by someone else (SIGCHLD set to SIG_IGN makes the
      // kernel do it). Its status is unknown, and its id may be reused.
      wait_errno_ = errno;
      exited_ = true;
    } else if (info.si_pid != 0) {
      exited_ = true;
    }
    return exited_;
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    ChildSection section;
    if (!section.ok()) {
      taken_ = true;  // KillCommandsForExit kills and reaps it
      return;
    }
    if (wait_errno_ == 0) {
      // Whether it exited or not, what is left of its group goes: a process
      // the program left behind has no use once the program is gone.
      ::kill(-pid_, SIGKILL);
      const long long until = NowMillis() + kKillWaitMs;
      for (long long pause = 1;; pause = std::min<long long>(pause * 2, 50)) {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
          reaped_ = true;
          break;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          wait_errno_ = errno;
          break;
        }
        if (NowMillis() >= until || g_stopping.load()) break;
        SleepMillis(pause);
      }
    }
    if (g_subreaper.load())
      KillChildren(NowMillis() + kKillWaitMs, &g_stopping);
  }

  // After End: whether KillCommandsForExit took the program over, and its
  // wait status once reaped.
  bool taken() const { return taken_; }
  bool reaped() const { return reaped_; }
  int status() const { return status_; }
  // Why it could not be waited for, or 0.
  int wait_errno() const { return wait_errno_; }

 private:
  const pid_t pid_;
  bool exited_ = false;
  bool ended_ = false;
  bool taken_ = false;
  bool reaped_ = false;
  int status_ = 0;
  int wait_errno_ = 0;
};

// How long one round of the run's loop may wait: a poll slice, at most until
// `a` and `b` (when set).
int RoundMillis(std::optional<Clock::time_point> a,
                std::optional<Clock::time_point> b) {
  const auto now = Clock::now();
  auto until = now + kPollSlice;
  if (a) until = std::min(until, *a);
  if (b) until = std::min(until, *b);
  return CeilMillis(until - now);
}

}  // namespace

bool BecomeChildSubreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
  g_subreaper.store(true);
  return true;
}

void KillCommandsForExit() {
  const int saved_errno = errno;
  g_stopping.store(true);
  // A runner gives the children up within moments: its sections are short,
  // and the waits in them end on g_stopping. One that does not (a thread
  // that is not scheduled) is not waited for beyond the bound.
  const long long until = NowMillis() + kKillWaitMs;
  int state = kIdle;
  while (!g_children.compare_exchange_strong(state, kStopper)) {
    if (state == kStopper || state == kStopped) {
      // Another thread is at it, and this one's caller ends the process
      // next: wait for the other to finish.
      const long long done_by = NowMillis() + 2 * kKillWaitMs + 1000;
      while (g_children.load() != kStopped && NowMillis() < done_by)
        SleepMillis(1);
      errno = saved_errno;
      return;
    }
    if (NowMillis() >= until) break;
    SleepMillis(1);
    state = kIdle;
  }
  // The program being run is one of the children, and its group goes with
  // it.
  KillChildren(NowMillis() + kKillWaitMs, nullptr);
  g_children.store(kStopped);
  errno = saved_errno;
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

  // Another call's program runs meanwhile: wait for it, bounded by ctx.
  std::unique_lock<std::mutex> turn(g_turn, std::try_to_lock);
  for (milliseconds pause{1}; !turn.owns_lock();
       pause = std::min(pause * 2, kPollSlice)) {
    if (auto err = ctx.WaitFor(pause)) {
      res.error = *err;
      return res;
    }
    (void)turn.try_lock();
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
  {
    // Signals stay blocked from here into the child, which sets its own mask
    // before the exec: none of this process's handlers runs there.
    ChildSection section;
    if (!section.ok()) {
      res.error =
          base::Error::New("exec \"" + name + "\": the process is ending");
      return res;
    }
    pid = ::fork();
    if (pid == 0) StartChild(plan);
    if (pid < 0) {
      rc = errno;
    } else {
      // Set on both sides, so that the group exists as soon as fork returns,
      // whichever of the two runs first.
      (void)::setpgid(pid, pid);
    }
  }
  wr.reset();  // the child has its copies; EOF comes when they are closed
  exec_wr.reset();
  if (rc != 0) {
    res.error = base::Error::FromErrno(rc, "exec \"" + name + "\"");
    return res;
  }

  Program program(pid);
  // Until the exec has happened or failed, bounded by the context as the
  // rest of the run is (a child stopped before its exec would keep the pipe
  // open). Once the context ends, the loop below ends the run.
  while (!ctx.Err()) {
    pollfd p{exec_rd.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, RoundMillis(ctx.Deadline(), {}));
    if (n == 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0) break;  // the run's own loop goes on from here
    int exec_errno = 0;
    ssize_t got;
    do {
      got = ::read(exec_rd.get(), &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
      program.End();
      res.error = base::Error::FromErrno(exec_errno, "exec \"" + name + "\"");
      return res;
    }
    break;  // end of file: the program runs
  }
  exec_rd.reset();

  // Read until end of file and the program's exit, or the context's end, or
  // the output limit. Once the program has exited, what still holds the pipe
  // gets kOutputGrace to finish writing.
  bool eof = false, full = false;
  std::optional<base::Error> ctx_err, run_err;
  std::optional<Clock::time_point> grace_end;
  milliseconds backoff{1};
  while (!eof || !program.Exited()) {
    if ((ctx_err = ctx.Err())) break;
    if (grace_end && Clock::now() >= *grace_end) break;
    const int wait_ms = RoundMillis(ctx.Deadline(), grace_end);
    if (!eof) {
      pollfd p{rd.get(), POLLIN, 0};
      const int n = ::poll(&p, 1, wait_ms);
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
    if (!grace_end && program.Exited()) grace_end = Clock::now() + kOutputGrace;
  }

  program.End();
  // What the killed holders of the pipe had written is still in it.
  if (!eof && !full && !run_err) {
    full =
        Drain(rd.get(), res.output, kMaxCmdOutput, run_err) == DrainEnd::kFull;
  }
  rd.reset();

  // The context's end wins over whatever the program did.
  if (!ctx_err) ctx_err = ctx.Err();
  res.truncated = full;
  const int status = program.status();
  if (ctx_err) {
    res.exit_code = -1;
    res.error = *ctx_err;
  } else if (run_err) {
    res.exit_code = -1;
    res.error = *run_err;
  } else if (program.taken()) {
    res.exit_code = -1;
    res.error = base::Error::New("signal: killed");
  } else if (program.wait_errno() != 0) {
    res.exit_code = -1;
    res.error = base::Error::FromErrno(program.wait_errno(), "wait");
  } else if (!program.reaped()) {
    // Killed, but not ended within kKillWaitMs.
    res.exit_code = -1;
    res.error = base::Error::New("wait: the program did not end after SIGKILL");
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
