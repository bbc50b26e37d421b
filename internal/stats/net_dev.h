// Per-interface byte counters from /proc/net/dev.
#ifndef LUMOR_INTERNAL_STATS_NET_DEV_H_
#define LUMOR_INTERNAL_STATS_NET_DEV_H_

#include <map>
#include <string>
#include <string_view>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

using NetReading = std::map<std::string, NetCounters>;

// Parses /proc/net/dev. The first two lines are headers. Every later line is
// split at its last colon: the trimmed text before it is the interface name
// (lines without a colon or with an empty name are skipped), and the
// whitespace-separated counters after it give bytes received (1st) and bytes
// sent (9th). A counter that is not an unsigned decimal number, or a line
// with fewer than nine counters, fails the whole parse.
base::Result<NetReading> ParseNetDev(std::string_view text);

// Reads and parses /proc/net/dev under `root`.
base::Result<NetReading> ReadNetDev(const base::Root& root);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_NET_DEV_H_
