// System memory figures from the kernel's memory summary (/proc/meminfo).
#ifndef LUMOR_INTERNAL_STATS_MEMINFO_H_
#define LUMOR_INTERNAL_STATS_MEMINFO_H_

#include <string_view>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// Parses the text of /proc/meminfo into the total and used figures, in bytes.
//
// Each line is split at ":"; a line that does not give exactly two parts is
// skipped. The value, trimmed and without " kB", is an unsigned decimal count
// of KiB. From the keys:
//   total  = MemTotal
//   cached = Cached + SReclaimable
//   used   = total - MemFree - Buffers - cached, never below 0
// A value of one of those five keys that does not parse (or does not fit in
// 64 bits as bytes) fails the whole reading; other keys are not looked at.
// Missing keys count as 0, so an empty text gives total 0 and used 0.
base::Result<MemoryFigures> ParseMeminfo(std::string_view text);

// Reads and parses /proc/meminfo under `root`. A file that cannot be read is
// a reading with no lines: a success with every figure 0.
base::Result<MemoryFigures> ReadMeminfo(const base::Root& root);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_MEMINFO_H_
