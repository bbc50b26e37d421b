// Per-interface byte counters from /proc/net/dev.
#ifndef LUMOR_INTERNAL_STATS_NET_DEV_H_
#define LUMOR_INTERNAL_STATS_NET_DEV_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/stats/sysstat.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::stats {

using NetReading = std::map<std::string, NetCounters>;

// The file's rules. The first two lines are headers. Every later line is
// split at its last colon: the trimmed text before it is the interface name
// (lines without a colon or with an empty name are skipped), and the
// whitespace-separated counters after it give bytes received (1st) and bytes
// sent (9th). A counter that is not an unsigned decimal number, or a line
// with fewer than nine counters, fails the whole reading.

// Parses the whole of /proc/net/dev: every interface (a name listed twice
// keeps its last line).
base::Result<NetReading> ParseNetDev(std::string_view text);

// The counters of interface `name` from /proc/net/dev under `root`, every
// line checked all the same; nothing when the file does not list it (an
// empty name is never listed). The file is read a piece at a time, so the
// memory used does not grow with its length.
base::Result<std::optional<NetCounters>> ReadNetDevInterface(
    const base::Root& root, std::string_view name);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_NET_DEV_H_
