// Per-device disk counters from /proc/diskstats.
#ifndef LUMOR_INTERNAL_STATS_DISKSTATS_H_
#define LUMOR_INTERNAL_STATS_DISKSTATS_H_

#include <map>
#include <string>
#include <string_view>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

using DiskReading = std::map<std::string, DiskCounters>;

// Parses /proc/diskstats: one entry per row, named by the third field, with
// bytes read = sectors read (field 6) x 512 and bytes written = sectors
// written (field 10) x 512. Rows with fewer than 14 fields are skipped, and
// so are rows whose eleven counters (fields 4 to 14) are all zero (devices
// that never did any I/O, such as unused loop and ram devices). A counter
// among fields 4 to 14 that is not an unsigned decimal number fails the
// whole parse. Whole disks and their partitions each give an entry.
base::Result<DiskReading> ParseDiskStats(std::string_view text);

// Reads and parses /proc/diskstats under `root`.
base::Result<DiskReading> ReadDiskStats(const base::Root& root);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_DISKSTATS_H_
