// The figures the /proc readers return (proc_stat.h, proc_pid_stat.h,
// diskstats.h, net_dev.h, meminfo.h): plain structs of the kernel's
// cumulative counters and memory totals. Nothing here reads a file.
#ifndef LUMOR_INTERNAL_STATS_SYSSTAT_H_
#define LUMOR_INTERNAL_STATS_SYSSTAT_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// One "cpu" line of /proc/stat, in clock ticks.
struct CpuTimes {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
                softirq = 0, steal = 0, guest = 0, guest_nice = 0;
};

struct DiskCounters {
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
};

struct NetCounters {
  std::uint64_t bytes_recv = 0;
  std::uint64_t bytes_sent = 0;
};

// CPU seconds of one process (user + system + aggregated block-I/O delay).
struct ProcessCpu {
  double user = 0, system = 0, iowait = 0;
  double Total() const { return user + system + iowait; }
};

struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_SYSSTAT_H_
