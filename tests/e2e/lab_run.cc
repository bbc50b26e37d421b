#include "tests/e2e/lab_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

extern char** environ;

namespace lumor::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts argv in a process group of its own with standard input from
// /dev/null; `out_fd`/`err_fd` receive the read ends of its output pipes
// (nullptr: the stream goes to /dev/null). With `env` the program gets
// exactly that environment and argv[0] must be a path; without, it inherits
// ours and argv[0] is looked up on PATH. Returns the pid, or -1.
//
// posix_spawn sets the process group, the descriptors and standard input in
// one call and copies nothing of this process.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>* env, int* out_fd, int* err_fd) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
  };
  if ((out_fd != nullptr && pipe2(out, O_CLOEXEC) != 0) ||
      (err_fd != nullptr && pipe2(err, O_CLOEXEC) != 0)) {
    close_all();
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out[1] >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err[1] >= 0) {
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  auto args = CStrings(argv);
  pid_t pid = -1;
  int rc;
  if (env != nullptr) {
    auto envp = CStrings(*env);
    rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  } else {
    rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  for (int* fd : {&out[1], &err[1]}) {
    if (*fd >= 0) close(*fd), *fd = -1;
  }
  if (rc != 0) {
    close_all();
    errno = rc;
    return -1;
  }
  if (out_fd != nullptr) *out_fd = out[0];
  if (err_fd != nullptr) *err_fd = err[0];
  return pid;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for pid until `until`; returns the decoded status or nullopt.
std::optional<int> WaitUntil(pid_t pid, Clock::time_point until) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return DecodeStatus(status);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= until) return std::nullopt;
    usleep(20 * 1000);
  }
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool Succeeds(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv, nullptr, nullptr, nullptr);
  if (pid < 0) return false;
  auto status = WaitUntil(pid, Clock::now() + std::chrono::seconds(10));
  if (!status) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }
  return *status == 0;
}

LabResult RunInLab(const LabRun& run) {
  LabResult res;
  auto lab_timeout = run.lab_timeout.count() > 0
                         ? run.lab_timeout
                         : std::max(run.deadline - std::chrono::seconds(5),
                                    std::chrono::seconds(1));
  std::vector<std::string> argv = {
      "/bin/bash", run.lab_sh,
      "run",       run.scenario,
      "--id",      run.id,
      "--out",     run.out_dir,
      "--timeout", std::to_string(lab_timeout.count()),
      "--"};
  argv.insert(argv.end(), run.command.begin(), run.command.end());
  int out_fd = -1, err_fd = -1;
  pid_t pid = Spawn(argv, &run.env, &out_fd, &err_fd);
  if (pid < 0) {
    res.err = std::string("cannot start lab.sh: ") + std::strerror(errno);
    return res;
  }

  // Read both streams until they close or the deadline passes; once the
  // deadline has passed, stop the lab and keep reading what it still says.
  auto deadline = Clock::now() + run.deadline;
  auto hard_deadline = deadline + std::chrono::seconds(6);
  bool termed = false, killed = false;
  std::string* sinks[2] = {&res.out, &res.err};
  int fds[2] = {out_fd, err_fd};
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto now = Clock::now();
    if (!termed && now >= deadline) {
      res.timed_out = termed = true;
      kill(-pid, SIGTERM);
    }
    if (!killed && now >= hard_deadline) {
      killed = true;
      kill(-pid, SIGKILL);
      break;  // whatever still holds the pipes is not waited for
    }
    auto until = termed ? hard_deadline : deadline;
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
            .count());
    pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    int r = poll(p, n, ms > 0 ? ms : 0);
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; k < n && r > 0; ++k) {
      if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[8192];
      ssize_t got = read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(p[k].fd);
        fds[which[k]] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }

  auto status = WaitUntil(
      pid, termed ? hard_deadline : deadline + std::chrono::seconds(2));
  if (!status) {
    res.timed_out = true;
    kill(-pid, SIGTERM);
    status = WaitUntil(pid, Clock::now() + std::chrono::seconds(5));
    if (!status) {
      killed = true;
      kill(-pid, SIGKILL);
      int st = 0;
      waitpid(pid, &st, 0);
      status = DecodeStatus(st);
    }
  }
  res.exit_status = *status;
  if (killed) {
    // lab.sh cleans up after itself on SIGTERM; only a lab that had to be
    // killed may have left its namespaces behind.
    std::vector<std::string> cleanup = {"/bin/bash", run.lab_sh, "cleanup",
                                        run.id};
    pid_t c = Spawn(cleanup, &run.env, nullptr, nullptr);
    if (c > 0 && !WaitUntil(c, Clock::now() + std::chrono::seconds(6))) {
      kill(-c, SIGKILL);
      waitpid(c, nullptr, 0);
    }
  }
  return res;
}

}  // namespace lumor::e2e
