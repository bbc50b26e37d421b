#include "internal/stats/diskstats.h"

#include <optional>

#include "internal/stats/proc_fields.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

constexpr size_t kMinFields = 14;
constexpr std::uint64_t kSectorBytes = 512;

}  // namespace

base::Result<DiskReading> ParseDiskStats(std::string_view text) {
  DiskReading out;
  for (std::string_view line : base::Lines(text)) {
    std::vector<std::string_view> f = SplitFields(line);
    if (f.size() < kMinFields) continue;
    // Fields 4 to 14 (indexes 3 to 13) are the eleven classic counters.
    std::uint64_t c[11];
    bool any = false;
    for (size_t i = 0; i < 11; ++i) {
      auto v =
          base::ParseInt<std::uint64_t>(f[3 + i], base::IntSyntax::kDigits);
      if (!v.ok()) {
        return base::Error::New("/proc/diskstats: device " + std::string(f[2]) +
                                ": bad counter in field " +
                                std::to_string(4 + i) + " \"" +
                                std::string(f[3 + i]) + "\"");
      }
      c[i] = v.value;
      any = any || v.value != 0;
    }
    if (!any) continue;
    // c[2] is field 6 (sectors read), c[6] is field 10 (sectors written).
    out[std::string(f[2])] =
        DiskCounters{c[2] * kSectorBytes, c[6] * kSectorBytes};
  }
  return out;
}

base::Result<DiskReading> ReadDiskStats(const base::Root& root) {
  auto text = base::ReadFile(root.Path("/proc/diskstats"));
  if (!text) return text.error();
  return ParseDiskStats(*text);
}

}  // namespace lumor::stats
