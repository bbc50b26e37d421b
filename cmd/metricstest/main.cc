// metricstest: starts the agent's components, takes two statistics snapshots
// 500 ms apart, judges every metric and reports the results.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <string_view>

#include "cmd/metricstest/heap_counter.h"
#include "cmd/metricstest/progress.h"
#include "cmd/metricstest/run.h"
#include "cmd/metricstest/start.h"
#include "internal/settings/fatal.h"
#include "internal/settings/version.h"
#include "internal/stats/heap_object_counter.h"
#include "internal/utils/exec.h"
#include "logging/logging.h"
#include "pkg/base/platform.h"
#include "pkg/base/writer.h"

namespace {

// The usage in the GNU form: what the program does, its options, where it
// writes, its exit statuses, the environment it reads and the manual page.
constexpr std::string_view kUsage =
    "Usage: metricstest [OPTION]\n"
    "Self-test of the network agent: starts its components, takes two\n"
    "statistics snapshots 500 ms apart and judges every metric with 38\n"
    "checks. It pings the default gateway, may connect to it over TCP,\n"
    "looks a name up through the first resolver of /etc/resolv.conf and\n"
    "runs iw, iwconfig, ping, powerprofilesctl and tuned-adm when they are\n"
    "installed.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Only the first argument is looked at; any other argument is ignored and\n"
    "the self-test runs.\n"
    "\n"
    "Output:\n"
    "  standard error         the results table and a summary line\n"
    "  standard output        the agent's log records (JSON lines), then the\n"
    "                         JSON report (the last JSON document)\n"
    "  $LUMOR_DATA/agent.log  the same log records\n"
    "\n"
    "Exit status:\n"
    "  0      the run completed, whatever the checks found\n"
    "  2      start-up failed (message and stack on standard error)\n"
    "  3, 5   a task stopped on a fatal error\n"
    "  128+N  ended by signal N, after stopping any tool it was running\n"
    "\n"
    "Environment:\n"
    "  LUMOR_DATA                 the data directory, which holds agent.log\n"
    "                             (default: the executable's directory; the\n"
    "                             Debian package's is /var/log/metricstest)\n"
    "  LUMOR_HOME                 the agent's home directory (default: the\n"
    "                             executable's directory)\n"
    "  LUMOR_ENV                  DEV, PROD (default) or TEST; anything else\n"
    "                             stops start-up with status 2\n"
    "  LUMOR_PRIVATE_IPV4         the local address that picks the default\n"
    "                             interface\n"
    "  LOG_RETENTION_FILE_COUNT   rotated agent logs kept (default: 3)\n"
    "  LUMOR_MAX_DELAY_ARTIFACTS  artifact retention in seconds\n"
    "  PATH                       where the tools above are looked for\n"
    "The agent's other LUMOR_* settings are read and change nothing here.\n"
    "\n"
    "Full documentation, with what each row of the table means: man "
    "metricstest\n";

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

std::atomic<bool> g_stopping{false};

// The signals whose default action ends the process and that come from
// outside it: a user or a supervisor, a CPU-time limit (SIGXCPU), a timer.
// Each goes through OnStopSignal. Left out: SIGPIPE and SIGXFSZ, which are
// ignored (a write to a closed stream fails with EPIPE instead, one past the
// file-size limit with EFBIG, and either is a failed write like a full
// disk's); and the faults the process raises on itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), whose default action, a core
// dump, shows what went wrong. Whatever ends the process, the kernel kills
// the tool it was running (ExecuteCmd starts each with PR_SET_PDEATHSIG);
// on these signals what the tool started goes too.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
                  SIGSTKFLT,
#endif
                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR})
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// The tool being run (a hung iw, a ping that gets no answer) is killed with
// its whole process group and whatever it left elsewhere, and reaped, then
// the process ends with 128 + the signal's number. Async-signal-safe only.
extern "C" void OnStopSignal(int sig) {
  // Another thread is already ending the process.
  if (g_stopping.exchange(true)) return;
  lumor::utils::KillCommandsForExit();
  ::_exit(128 + sig);
}

// A parent's signal state survives exec: a blocked SIGTERM would never
// arrive, and with SIGCHLD ignored the kernel reaps each tool before its
// exit status can be read. So the process starts from what a service manager
// gives what it starts: no signal blocked, SIGCHLD at its default action.
// Then the stop signals get their handler (which also replaces an inherited
// "ignore"), and SIGPIPE and SIGXFSZ are ignored: a closed standard output
// or error, or a file-size limit, must not kill the process; the writes fail
// instead, and those failures are ignored.
void SetUpSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::signal(SIGCHLD, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_mask = StopSignals();
  sa.sa_flags = SA_RESTART;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&sa.sa_mask, sig) == 1) ::sigaction(sig, &sa, nullptr);
  }
}

// A failure that would otherwise escape main (a thread that cannot be
// created, memory that cannot be had) ends the process the way an invalid
// setting does: the message and the stack on standard error, status 2.
[[noreturn]] void Fatal(std::string_view what) {
  lumor::utils::KillCommandsForExit();
  std::string message(what);
  try {
    throw;
  } catch (const std::exception& e) {
    message += ": ";
    message += e.what();
  } catch (...) {
    message += ": unknown error";
  }
  lumor::settings::FatalStartup(message);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumor;
  OpenClosedStandardStreams();
  // The command takes no arguments; the agent's supervisor may pass any,
  // which are ignored. Only these two, as the first, are answered, and
  // nothing is started for them.
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--help") {
      (void)base::WriteAll(STDOUT_FILENO, kUsage);
      return 0;
    }
    if (arg == "--version") {
      // The version alone on the first line, as version-reading tools
      // expect; the build and the platform below it.
      (void)base::WriteAll(
          STDOUT_FILENO, std::string("metricstest ") + settings::AgentVersion +
                             "\nbuild " + settings::AgentBuild + "\nplatform " +
                             base::kOSName + "/" + base::kArchName + "\n");
      return 0;
    }
  }

  // Each snapshot's DNS lookup allocates and frees some 180 KiB; the C
  // library would hand the top of the heap back to the kernel after the first
  // and take fresh zeroed pages for the second. The run never holds much more,
  // so that memory is kept.
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD)
  (void)::mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif

  // Before any thread starts: the threads inherit the signal mask.
  SetUpSignals();
  // What a tool leaves behind (a child in a session of its own, a double
  // fork) comes back to this process, which kills it when the tool's run
  // ends and on every way the process ends.
  (void)utils::BecomeChildSubreaper();
  logging::SetBeforeFatalExit(utils::KillCommandsForExit);

#ifdef METRICSTEST_HEAP_COUNTER
  stats::SetHeapObjectCounter(metricstest::LiveHeapAllocations);
#endif

  // Start-up, in dependency order.
  try {
    metricstest::StartComponents(metricstest::ProgressReporter());
  } catch (...) {
    Fatal("start-up failed");
  }

  try {
    const int status = metricstest::Run();
    utils::KillCommandsForExit();
    return status;
  } catch (...) {
    Fatal("self-test failed");
  }
}
