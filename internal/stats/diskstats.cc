/*
 * Turns the text of /proc/diskstats into a map from device name to bytes read and written.
 * ReadDiskStats loads the file under the given root and hands the text to ParseDiskStats, which
 * returns either the map or an error for the first bad counter.
 */
#include "internal/stats/diskstats.h"

#include <optional>

#include "internal/stats/proc_fields.h"

namespace lumor::stats {

namespace {

constexpr size_t kMinFields = 14;
constexpr std::uint64_t kSectorBytes = 512;

}  // namespace

base::Result<DiskReading> ParseDiskStats(std::string_view text) {
  DiskReading out;
  std::optional<base::Error> err;
  ForEachLine(text, [&](std::string_view line) {
    // Returning ends this call, not the walk, so later lines pass through here and the first error
    // is kept.
    if (err) return;
    std::vector<std::string_view> f = SplitFields(line);
    // Ensures that f[13], the highest index read below, exists.
    if (f.size() < kMinFields) return;
    // Fields 4 to 14 (indexes 3 to 13) are the eleven classic counters.
    std::uint64_t c[11];
    bool any = false;
    for (size_t i = 0; i < 11; ++i) {
      auto v = ParseUint64(f[3 + i]);
      if (!v) {
        err =
            base::Error::New("/proc/diskstats: device " + std::string(f[2]) +
                             ": bad counter in field " + std::to_string(4 + i) +
                             " \"" + std::string(f[3 + i]) + "\"");
        return;
      }
      c[i] = *v;
      any = any || *v != 0;
    }
    if (!any) return;
    // c[2] is field 6 (sectors read), c[6] is field 10 (sectors written).
    out[std::string(f[2])] =
        DiskCounters{c[2] * kSectorBytes, c[6] * kSectorBytes};
  });
  // Rows stored before the bad one are dropped.
  if (err) return *err;
  return out;
}

base::Result<DiskReading> ReadDiskStats(const base::Root& root) {
  auto text = base::ReadFile(root.Path("/proc/diskstats"));
  if (!text) return text.error();
  return ParseDiskStats(*text);
}

}  // namespace lumor::stats
