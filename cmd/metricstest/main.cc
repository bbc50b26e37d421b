// metricstest: starts the agent's components, takes two statistics snapshots
// 500 ms apart, judges every metric and reports the results.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cmd/metricstest/run.h"
#include "internal/artifacts/artifacts.h"
#include "internal/config/config.h"
#include "internal/http/http.h"
#include "internal/power/power.h"
#include "internal/settings/settings.h"
#include "internal/stats/stats.h"
#include "logging/logging.h"

namespace {

// Puts /dev/null on standard input, output or error where the process was
// started with one of them closed. Otherwise the next file opened would be
// handed that number: the agent log or a tool's pipe would then receive the
// table, the report or the log records meant for the closed stream.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: the lower ones are open now.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

int main() {
  using namespace lumor;
  OpenClosedStandardStreams();
  // A closed standard output or error must not kill the process: writes
  // fail with EPIPE instead, and those failures are ignored.
  std::signal(SIGPIPE, SIG_IGN);

  // Start-up, in dependency order.
  logging::Init();
  settings::Init();
  http::Init();
  power::Init();
  config::Init();
  artifacts::Init();
  stats::Options stats_options = stats::LiveOptions();
  stats_options.logger = settings::GetDefaultLogger()->With({slog::String("service", "stats")});
  stats::Start(std::move(stats_options));

  return metricstest::Run();
}
