// bench_idle: while the self-test waits between its snapshots, its background
// threads (the logging library's print thread, the statistics sampler and any
// other that start-up makes) must sleep, not poll. Starts the components as
// the command does and takes the first snapshot, then over several 500 ms
// waits sums the CPU time and the wake-ups (context switches) of every thread
// but the main one.
//
//   bench_idle [WINDOWS [OUT]]
//
// Writes JSON lines to OUT (standard output when absent, where the agent log
// also goes), one per window: {"name":"idle-threads-cpu-ns","value":N},
// {"name":"idle-threads-wakeups","value":N}, and once the number of threads
// watched. Like the command it looks up the default interface, resolves a
// name and may run the tools: run it where the command may run (bench/run.sh
// uses a loopback-only network namespace and an empty PATH).
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/metricstest/start.h"
#include "internal/stats/stats.h"

namespace {

struct ThreadUse {
  std::int64_t cpu_ns = 0;
  std::int64_t switches = 0;
};

std::vector<int> OtherThreads() {
  std::vector<int> tids;
  const int self = static_cast<int>(::gettid());
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      int tid = std::atoi(e->d_name);
      if (tid > 0 && tid != self) tids.push_back(tid);
    }
    ::closedir(d);
  }
  return tids;
}

// The CPU time of thread `tid` of this process, from its per-thread CPU
// clock (the kernel's clock id for a thread: ~tid << 3 | per-thread | sched).
std::int64_t ThreadCpuNanos(int tid) {
  const clockid_t clock =
      static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t ThreadSwitches(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  std::int64_t total = 0;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

ThreadUse Sum(const std::vector<int>& tids) {
  ThreadUse u;
  for (int tid : tids) {
    u.cpu_ns += ThreadCpuNanos(tid);
    u.switches += ThreadSwitches(tid);
  }
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumor;
  const int windows = argc > 1 ? std::atoi(argv[1]) : 5;
  FILE* out = argc > 2 ? std::fopen(argv[2], "w") : stdout;
  if (out == nullptr) {
    std::perror(argv[2]);
    return 2;
  }

  // The command's start-up (cmd/metricstest/main.cc), so that every thread
  // it starts is watched: the print thread, the agent log's, the sampler.
  std::signal(SIGPIPE, SIG_IGN);
  metricstest::StartComponents(nullptr);
  // The first snapshot, after which the command waits 500 ms.
  (void)stats::GetStatsWithContext(base::Context::Background());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const std::vector<int> tids = OtherThreads();
  std::fprintf(out, "{\"name\":\"idle-threads\",\"value\":%zu}\n", tids.size());
  for (int w = 0; w < windows; ++w) {
    ThreadUse before = Sum(tids);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ThreadUse after = Sum(tids);
    std::fprintf(out, "{\"name\":\"idle-threads-cpu-ns\",\"value\":%lld}\n",
                 static_cast<long long>(after.cpu_ns - before.cpu_ns));
    std::fprintf(out, "{\"name\":\"idle-threads-wakeups\",\"value\":%lld}\n",
                 static_cast<long long>(after.switches - before.switches));
  }
  std::fflush(out);
  // The sampler and print threads never end in this program, as in the
  // command: leave without running static destructors.
  std::_Exit(0);
}
