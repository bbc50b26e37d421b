/*
 * Runs a check in a forked child with a private network namespace and carries its report back over
 * a pipe. The child writes its text and exits; the parent reads until end of file or the time
 * limit, reaps the child, then sorts the result into timeout, abnormal end, skip or plain report.
 * The `ip` wrapper returns text by the same convention, empty for success.
 */
#include "tests/support/netns_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "internal/utils/exec.h"
#include "pkg/base/context.h"

namespace lumor::testsupport {
namespace {

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

std::string Ip(const std::vector<std::string>& args) {
  base::ScopedContext ctx(base::Context::Background(),
                          std::chrono::seconds(20));
  utils::CmdResult r = utils::ExecuteCmd(ctx, "ip", args);
  // The second attempt covers a PATH without the system directories; it runs under the same
  // context as the first.
  if (r.error && r.error->Is(utils::ErrExecutableNotFound()))
    r = utils::ExecuteCmd(ctx, "/usr/sbin/ip", args);
  if (!r.error) return {};
  std::string cmd = "ip";
  for (const auto& a : args) cmd += " " + a;
  return cmd + ": " + r.error->message() + ": " + r.output;
}

NetnsOutcome RunInNewNetns(const std::function<std::string()>& body,
                           int limit_s) {
  NetnsOutcome out;
  int fds[2];
  // Close-on-exec keeps programs started by the body from holding the write end, which would delay
  // the parent's end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.failures = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    out.failures = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::unshare(CLONE_NEWNET) != 0) {
      result =
          std::string(kSkip) + "unshare(CLONE_NEWNET): " + std::strerror(errno);
    } else {
      result = body();
    }
    // Ending with `_exit` afterwards skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise run or be flushed twice.
    WriteAll(fds[1], result);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, because the SIGKILL above would otherwise be reported as an abnormal end.
  if (timed_out) {
    out.failures = "namespace child exceeded its time limit\n" + text;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The number is the raw wait status: on Linux exit code 1 shows as 256 and SIGKILL as 9.
    out.failures = "namespace child ended abnormally (status " +
                   std::to_string(status) + ")\n" + text;
  } else if (text.rfind(kSkip, 0) == 0) {
    out.skipped = true;
    out.failures = text;
  } else {
    out.failures = text;
  }
  return out;
}

}  // namespace lumor::testsupport
