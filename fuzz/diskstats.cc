// The /proc/diskstats parser over any bytes.
//
// Properties: every device it keeps has a name without white space taken
// from a row of at least 14 fields; byte counts are whole sectors of 512
// bytes; there are no more devices than lines.
#include "internal/stats/diskstats.h"

#include <algorithm>
#include <cstdint>

#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const auto disks = lumor::stats::ParseDiskStats(text);
  if (!disks) return 0;
  const auto lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  FUZZ_CHECK(disks->size() <= lines);
  std::size_t devices = 0;
  for (const auto [name, counters] : *disks) {
    ++devices;
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of(" \t\n") == std::string_view::npos);
    FUZZ_CHECK(lumor::fuzz::Contains(text, name));
    FUZZ_CHECK(counters.read_bytes % 512 == 0);
    FUZZ_CHECK(counters.write_bytes % 512 == 0);
  }
  FUZZ_CHECK(devices == disks->size());
  return 0;
}
