// CPU times of one process from /proc/<pid>/stat.
#ifndef LUMOR_INTERNAL_STATS_PROC_PID_STAT_H_
#define LUMOR_INTERNAL_STATS_PROC_PID_STAT_H_

#include <string_view>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// Parses the text of /proc/<pid>/stat into CPU seconds: user time (field
// 14), system time (field 15) and aggregated block-I/O delay (field 42), each
// in clock ticks divided by `ticks_per_second`. Field 2, the command name in
// parentheses, may itself hold spaces and parentheses, so the fields are
// counted from the last ")" on. Missing or malformed fields 14 and 15 fail the
// parse; a missing or malformed field 42 counts as 0 (older kernels lack it).
base::Result<ProcessCpu> ParseProcPidStat(std::string_view text,
                                          double ticks_per_second);

// Reads and parses /proc/<pid>/stat under `root`, with the system's
// clock-tick rate.
base::Result<ProcessCpu> ReadProcPidStat(const base::Root& root, int pid);

// The system's clock-tick rate, sysconf(_SC_CLK_TCK) (100 if unavailable).
double ClockTicksPerSecond();

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PROC_PID_STAT_H_
