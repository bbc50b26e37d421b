// Small helpers shared by the kernel-table and configuration-file parsers:
// white-space fields.
#ifndef LUMOR_INTERNAL_STATS_PROC_FIELDS_H_
#define LUMOR_INTERNAL_STATS_PROC_FIELDS_H_

#include <string_view>
#include <vector>

#include "pkg/base/fs.h"

namespace lumor::stats {

// Splits `line` at runs of ASCII white space (space, \t, \n, \v, \f, \r);
// no empty fields. The one field splitter of the kernel-table and
// configuration-file parsers.
inline std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> out;
  // Enough for a line of /proc/diskstats (20 fields) in one allocation.
  out.reserve(24);
  const char* p = line.data();
  const char* const end = p + line.size();
  for (;;) {
    while (p != end && base::IsAsciiSpace(*p)) ++p;
    if (p == end) break;
    const char* start = p;
    while (p != end && !base::IsAsciiSpace(*p)) ++p;
    out.emplace_back(start, static_cast<size_t>(p - start));
  }
  return out;
}

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PROC_FIELDS_H_
