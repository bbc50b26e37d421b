// Runs the command with an invalid LUMOR_ENV and checks that start-up stops
// with the fatal report. The command runs in a network namespace of its own
// with only a loopback interface, so nothing can reach the host's network
// even if start-up went further than it should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

// Runs argv with exactly `env` as its environment and collects both output
// streams. A child still running after 60 s is killed.
RunResult RunCommand(std::vector<std::string> argv,
                     std::vector<std::string> env) {
  RunResult r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  return r;
}

TEST(StartupTest, InvalidEnvironmentIsFatal) {
  const std::vector<std::string> base_env = {
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  RunResult probe = RunCommand({"unshare", "-n", "true"}, base_env);
  if (probe.status != 0)
    GTEST_SKIP() << "cannot create a network namespace: " << probe.err;

  std::vector<std::string> env = base_env;
  env.push_back("LUMOR_ENV=prod");
  std::vector<std::string> argv = {"unshare", "-n", "--"};
  std::string_view emulator = METRICSTEST_EMULATOR;
  while (!emulator.empty()) {
    size_t bar = emulator.find('|');
    argv.emplace_back(emulator.substr(0, bar));
    emulator = bar == std::string_view::npos ? "" : emulator.substr(bar + 1);
  }
  argv.push_back(METRICSTEST_BIN);
  RunResult r = RunCommand(argv, env);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("invalid environment: prod\n")) << r.err;
  // The report carries the start-up thread's stack, with names.
  EXPECT_NE(r.err.find("stack of the start-up thread:"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("lumor::settings::Init()"), std::string::npos) << r.err;
}

}  // namespace
