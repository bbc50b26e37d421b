// The /proc/meminfo parser over any bytes.
//
// Properties: used memory never exceeds the total (it stops at 0 instead of
// wrapping); both are whole KiB; a text without any of the five keys gives
// zeros.
#include "internal/stats/meminfo.h"

#include <cstdint>

#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using lumor::fuzz::Contains;
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const auto mem = lumor::stats::ParseMeminfo(text);
  if (!Contains(text, "MemTotal") && !Contains(text, "MemFree") &&
      !Contains(text, "Buffers") && !Contains(text, "Cached") &&
      !Contains(text, "SReclaimable")) {
    FUZZ_CHECK(mem.has_value());
    FUZZ_CHECK(mem->total == 0 && mem->used == 0);
  }
  if (!mem) return 0;
  FUZZ_CHECK(mem->used <= mem->total);
  FUZZ_CHECK(mem->total % 1024 == 0);
  FUZZ_CHECK(mem->used % 1024 == 0);
  if (mem->total == 0) FUZZ_CHECK(mem->used == 0);
  return 0;
}
