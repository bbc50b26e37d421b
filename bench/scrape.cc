// bench_scrape: starts a metrics exporter, scrapes it over HTTP on
// 127.0.0.1 and prints the CPU time the exporter spent on each scrape, as
// one JSON line per scrape ({"name":NAME,"value":NANOSECONDS}).
//
//   bench_scrape --name NAME --runs N --port PORT -- PROGRAM [ARGS...]
//
// The exporter's CPU time is its process CPU clock (every thread, those that
// ended included), read before a scrape and 50 ms after its response ended
// (work the scrape leaves behind, a garbage collection, is counted). One
// scrape before the measured ones warms the exporter up, as a long-running
// exporter is when it is scraped. The exporter is stopped (SIGTERM, then
// SIGKILL after 5 s) by its process id before the program ends; its output
// goes to /dev/null. Exit status 0 when every scrape got an HTTP 200 answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

long long Now(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One GET /metrics read to the end of the answer (HTTP/1.0: the exporter
// closes the connection); true for a 200 answer. Every wait is bounded.
bool Scrape(int port, size_t* bytes) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  static const char kRequest[] =
      "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(fd, kRequest, sizeof kRequest - 1) !=
      static_cast<ssize_t>(sizeof kRequest - 1)) {
    close(fd);
    return false;
  }
  static char buf[65536];
  std::string head;
  *bytes = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // 30 s without a byte: given up
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (head.size() < 16) head.append(buf, static_cast<size_t>(n));
    *bytes += static_cast<size_t>(n);
  }
  close(fd);
  return head.rfind("HTTP/1.0 200", 0) == 0 ||
         head.rfind("HTTP/1.1 200", 0) == 0;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    SleepMs(50);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_scrape --name NAME --runs N --port PORT -- "
               "PROGRAM [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  int runs = 10;
  int port = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return Usage();
    if (a == "--name") {
      name = argv[++i];
    } else if (a == "--runs") {
      runs = std::atoi(argv[++i]);
    } else if (a == "--port") {
      port = std::atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (name.empty() || runs < 1 || runs > 1000 || port <= 0 || port > 65535 ||
      i >= argc)
    return Usage();

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                   0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY,
                                   0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[i], &fa, nullptr, argv + i, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "bench_scrape: cannot start %s: %s\n", argv[i],
                 std::strerror(rc));
    return 1;
  }
  clockid_t clock;
  if (clock_getcpuclockid(pid, &clock) != 0) {
    std::fprintf(stderr, "bench_scrape: no CPU clock for the exporter\n");
    Stop(pid);
    return 1;
  }
  // Listening within 10 s, or given up.
  bool up = false;
  for (int t = 0; t < 500 && !up; ++t) {
    const int fd = Connect(port);
    if (fd >= 0) {
      close(fd);
      up = true;
    } else if (waitpid(pid, nullptr, WNOHANG) == pid) {
      break;
    } else {
      SleepMs(20);
    }
  }
  if (!up) {
    std::fprintf(stderr, "bench_scrape: nothing listens on port %d\n", port);
    Stop(pid);
    return 1;
  }
  size_t bytes = 0;
  bool ok = Scrape(port, &bytes);  // warm-up
  SleepMs(50);
  for (int r = 0; r < runs && ok; ++r) {
    const long long before = Now(clock);
    ok = Scrape(port, &bytes);
    SleepMs(50);
    const long long after = Now(clock);
    if (!ok || before < 0 || after < 0) break;
    std::printf("{\"name\":\"%s\",\"value\":%lld}\n", name.c_str(),
                after - before);
  }
  std::fflush(stdout);
  Stop(pid);
  if (!ok) {
    std::fprintf(stderr, "bench_scrape: a scrape got no 200 answer\n");
    return 1;
  }
  std::fprintf(stderr, "bench_scrape: %s: %zu bytes a scrape\n", name.c_str(),
               bytes);
  return 0;
}
