// The aggregate CPU times of /proc/stat and the busy percentage between two
// samples of them.
#ifndef LUMOR_INTERNAL_STATS_PROC_STAT_H_
#define LUMOR_INTERNAL_STATS_PROC_STAT_H_

#include <string_view>
#include <vector>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// One sample of the aggregate CPU times: the first line of /proc/stat when it
// is the aggregate "cpu" line (one entry), else no entry at all.
using CpuSample = std::vector<CpuTimes>;

// Parses the text of /proc/stat. The aggregate line needs at least the user,
// nice, system and idle columns (older kernels stop there); columns it lacks
// count as 0 and columns past guest_nice are ignored. A column that is not an
// unsigned decimal number, or fewer than four columns, fails the parse.
base::Result<CpuSample> ParseProcStatCPU(std::string_view text);

// Reads and parses /proc/stat under `root`.
base::Result<CpuSample> ReadProcStatCPU(const base::Root& root);

// The busy share, in percent, between `before` and `after`, one value per
// line. Every column is first turned into seconds as a 64-bit float (ticks
// divided by the clock-tick rate, the system's by default). Per line: total =
// user + nice + system + idle + iowait + irq + softirq + steal (the guest
// columns are already inside user and nice); busy = total - idle - iowait. Busy
// not grown gives 0; busy grown while the total did not gives 100; otherwise
// 100 * dbusy / dtotal clamped to 0..100. Samples with different line counts
// cannot be compared and fail.
base::Result<std::vector<double>> CPUBusyPercent(const CpuSample& before,
                                                 const CpuSample& after);
base::Result<std::vector<double>> CPUBusyPercent(const CpuSample& before,
                                                 const CpuSample& after,
                                                 double ticks_per_second);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PROC_STAT_H_
