// bench_runner: runs one or more commands a number of times, taking them in
// turn (a, b, a, b, ...) so that a slow spell of the machine hits them alike,
// and prints one JSON line per run with what wait4 reports for it.
//
//   bench_runner [--runs N] [--timeout SECONDS] [--output DIR] [--out FILE]
//                [--net-dir DIR]
//                --cmd NAME PROGRAM [ARGS...] [--cmd NAME PROGRAM [ARGS...]]...
//
//   {"name":"selftest","run":3,"exit":0,"signal":0,"timed_out":false,
//    "wall_ns":531234567,"user_ns":1203000,"sys_ns":1800000,"maxrss_kib":3120,
//    "minflt":93,"majflt":0}
//
// PROGRAM is a path (no PATH search: the commands under test often run with an
// empty PATH). Each run gets standard input from /dev/null; standard output
// and error go to DIR/NAME.stdout and DIR/NAME.stderr (the last run's are
// kept) or to /dev/null. A run that outlives the timeout (default 60 s) is
// killed with its whole process group and marked "timed_out".
//
// --net-dir DIR binds DIR over each command's own /proc/<pid>/net before it
// execs (the runner must be in a mount namespace of its own): the way to give
// a command a /proc/net/dev of any size, since procfs drops a mount over the
// file itself.
//
// Peak RSS caveat: the kernel carries the larger of the old and the new
// memory's high-water mark across exec, so a child's ru_maxrss is never below
// this runner's own peak. The runner therefore is a small static program that
// allocates next to nothing; the floor program measured beside a command
// shows what is left of that bias.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxCommands = 8;

struct Command {
  const char* name = nullptr;
  char** argv = nullptr;  // null-terminated, points into main's argv
};

volatile sig_atomic_t g_child_group = 0;
volatile sig_atomic_t g_timed_out = 0;
volatile sig_atomic_t g_stop = 0;

void OnAlarm(int) {
  if (g_child_group > 0) {
    g_timed_out = 1;
    ::kill(-g_child_group, SIGKILL);
  }
}

void OnStop(int) {
  g_stop = 1;
  if (g_child_group > 0) ::kill(-g_child_group, SIGKILL);
}

std::int64_t Nanos(const timeval& tv) {
  return static_cast<std::int64_t>(tv.tv_sec) * 1000000000 +
         static_cast<std::int64_t>(tv.tv_usec) * 1000;
}

std::int64_t MonoNanos() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void Usage() {
  std::fputs(
      "usage: bench_runner [--runs N] [--timeout SECONDS] [--output DIR] "
      "[--out FILE] [--net-dir DIR]\n"
      "                    --cmd NAME PROGRAM [ARGS...] [--cmd NAME PROGRAM "
      "[ARGS...]]...\n",
      stderr);
  std::exit(2);
}

bool ParsePositive(const char* s, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < 1) return false;
  *out = v;
  return true;
}

// Opens `dir`/`name`.`ext` for the child's output, or /dev/null.
int OpenOutput(const char* dir, const char* name, const char* ext) {
  if (dir == nullptr) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  char path[4096];
  if (std::snprintf(path, sizeof path, "%s/%s.%s", dir, name, ext) >=
      static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

struct RunResult {
  bool ok = false;  // the child was started and reaped
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;
  std::int64_t wall_ns = 0, user_ns = 0, sys_ns = 0;
  long maxrss_kib = 0;
  long minflt = 0, majflt = 0;  // page faults: without and with a read
};

// Starts `c` with `in`, `out` and `err` as its standard streams, in a process
// group of its own, DIR bound over its /proc/<pid>/net first. vfork, as
// posix_spawn does it, so that nothing of this runner is copied into the
// child: between the vfork and the exec the child only makes system calls
// on memory the runner set up. Returns the pid or -1 (errno set).
pid_t SpawnWithNetDir(const Command& c, const char* net_dir, int in, int out,
                      int err) {
  volatile int child_errno = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    // /proc/self/net is a link to /proc/<pid>/net, which is what is covered.
    if (::setpgid(0, 0) != 0 ||
        ::mount(net_dir, "/proc/self/net", nullptr, MS_BIND, nullptr) != 0 ||
        ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      child_errno = errno;
      ::_exit(127);
    }
    ::execve(c.argv[0], c.argv, environ);
    child_errno = errno;
    ::_exit(127);
  }
  if (pid < 0) return -1;
  if (child_errno != 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = child_errno;
    return -1;
  }
  return pid;
}

RunResult RunOnce(const Command& c, const char* output_dir, long timeout_s,
                  const char* net_dir) {
  RunResult r;
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = OpenOutput(output_dir, c.name, "stdout");
  int err = OpenOutput(output_dir, c.name, "stderr");
  if (in < 0 || out < 0 || err < 0) {
    std::fprintf(stderr, "bench_runner: %s: cannot open input or output: %s\n",
                 c.name, std::strerror(errno));
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return r;
  }

  // posix_spawn, not fork: a forked child copies this runner's pages on
  // write before it execs, and those faults and that time would count as
  // the command's. The spawned child shares the runner's memory until its
  // exec (glibc's posix_spawn is a vfork-like clone), so what wait4 reports
  // is the command's own. It gets its own process group, the default action
  // for the signals the runner catches, and the three standard streams.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_adddup2(&actions, in, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err, 2);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGALRM);
  sigaddset(&dfl, SIGINT);
  sigaddset(&dfl, SIGTERM);
  ::posix_spawnattr_setsigdefault(&attr, &dfl);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  g_timed_out = 0;
  const std::int64_t start = MonoNanos();
  pid_t pid = -1;
  int spawned = 0;
  if (net_dir == nullptr) {
    spawned = ::posix_spawn(&pid, c.argv[0], &actions, &attr, c.argv, environ);
  } else {
    // The signals the runner catches are back at their default in the
    // child once it execs.
    pid = SpawnWithNetDir(c, net_dir, in, out, err);
    if (pid < 0) spawned = errno;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    std::fprintf(stderr, "bench_runner: %s: cannot start %s: %s\n", c.name,
                 c.argv[0], std::strerror(spawned));
    ::close(in);
    ::close(out);
    ::close(err);
    r.ok = true;  // counted as a failed run, with a shell's exit status
    r.exit_code = 127;
    return r;
  }
  g_child_group = pid;
  ::alarm(static_cast<unsigned>(timeout_s));

  // Wait for the end without reaping: while the command is an unreaped
  // zombie its process group id cannot be reused, so whatever it left
  // running in its group can be stopped before it is reaped.
  siginfo_t info{};
  int waited;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (waited < 0 && errno == EINTR);
  ::alarm(0);
  const std::int64_t end = MonoNanos();
  ::kill(-pid, SIGKILL);
  g_child_group = 0;
  int status = 0;
  rusage ru{};
  pid_t got;
  do {
    got = ::wait4(pid, &status, 0, &ru);
  } while (got < 0 && errno == EINTR);
  ::close(in);
  ::close(out);
  ::close(err);
  if (got != pid) {
    std::fprintf(stderr, "bench_runner: wait4: %s\n", std::strerror(errno));
    return r;
  }

  r.ok = true;
  r.timed_out = g_timed_out != 0;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.wall_ns = end - start;
  r.user_ns = Nanos(ru.ru_utime);
  r.sys_ns = Nanos(ru.ru_stime);
  r.maxrss_kib = ru.ru_maxrss;
  r.minflt = ru.ru_minflt;
  r.majflt = ru.ru_majflt;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10;
  long timeout_s = 60;
  const char* output_dir = nullptr;
  const char* out_path = nullptr;
  const char* net_dir = nullptr;
  Command cmds[kMaxCommands];
  int ncmds = 0;

  int i = 1;
  while (i < argc && std::strcmp(argv[i], "--cmd") != 0) {
    if (i + 1 >= argc) Usage();
    if (std::strcmp(argv[i], "--runs") == 0) {
      if (!ParsePositive(argv[i + 1], &runs)) Usage();
    } else if (std::strcmp(argv[i], "--timeout") == 0) {
      if (!ParsePositive(argv[i + 1], &timeout_s)) Usage();
    } else if (std::strcmp(argv[i], "--output") == 0) {
      output_dir = argv[i + 1];
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out_path = argv[i + 1];
    } else if (std::strcmp(argv[i], "--net-dir") == 0) {
      net_dir = argv[i + 1];
    } else {
      Usage();
    }
    i += 2;
  }
  // Each --cmd ends the argument list of the one before it: find them all
  // first, then put a terminator in each of their slots.
  int starts[kMaxCommands];
  for (int j = i; j < argc; ++j) {
    if (std::strcmp(argv[j], "--cmd") != 0) continue;
    if (ncmds == kMaxCommands) Usage();
    starts[ncmds++] = j;
  }
  if (ncmds == 0) Usage();
  for (int k = 0; k < ncmds; ++k) argv[starts[k]] = nullptr;
  for (int k = 0; k < ncmds; ++k) {
    int first = starts[k] + 2;
    int next = k + 1 < ncmds ? starts[k + 1] : argc;
    if (first >= next) Usage();  // a name and a program are needed
    cmds[k].name = argv[starts[k] + 1];
    cmds[k].argv = &argv[first];
    if (std::strchr(cmds[k].argv[0], '/') == nullptr) {
      std::fprintf(stderr, "bench_runner: %s: give the program as a path\n",
                   cmds[k].argv[0]);
      return 2;
    }
  }

  FILE* out = stdout;
  if (out_path != nullptr) {
    out = std::fopen(out_path, "a");
    if (out == nullptr) {
      std::fprintf(stderr, "bench_runner: %s: %s\n", out_path,
                   std::strerror(errno));
      return 2;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnAlarm;
  ::sigaction(SIGALRM, &sa, nullptr);
  sa.sa_handler = OnStop;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);

  int failures = 0;
  for (long run = 0; run < runs && !g_stop; ++run) {
    for (int k = 0; k < ncmds && !g_stop; ++k) {
      RunResult r = RunOnce(cmds[k], output_dir, timeout_s, net_dir);
      if (!r.ok) return 1;
      if (r.exit_code != 0 || r.timed_out) ++failures;
      std::fprintf(
          out,
          "{\"name\":\"%s\",\"run\":%ld,\"exit\":%d,\"signal\":%d,"
          "\"timed_out\":%s,"
          "\"wall_ns\":%lld,\"user_ns\":%lld,\"sys_ns\":%lld,\"maxrss_"
          "kib\":%ld,\"minflt\":%ld,\"majflt\":%ld}\n",
          cmds[k].name, run, r.exit_code, r.signal,
          r.timed_out ? "true" : "false", static_cast<long long>(r.wall_ns),
          static_cast<long long>(r.user_ns), static_cast<long long>(r.sys_ns),
          r.maxrss_kib, r.minflt, r.majflt);
      std::fflush(out);
    }
  }
  if (out != stdout) std::fclose(out);
  if (g_stop) return 130;
  return failures == 0 ? 0 : 3;
}
