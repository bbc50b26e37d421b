// The /proc/net/dev parser over any bytes.
//
// Properties: every interface it keeps has a non-empty, trimmed name from
// a line after the two header lines; there are no more interfaces than such
// lines.
#include "internal/stats/net_dev.h"

#include <algorithm>
#include <cstdint>

#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using lumor::fuzz::IsAsciiSpace;
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const auto ifaces = lumor::stats::ParseNetDev(text);
  if (!ifaces) return 0;
  const auto lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (!ifaces->empty()) FUZZ_CHECK(ifaces->size() + 2 <= lines);
  for (const auto& [name, counters] : *ifaces) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(!IsAsciiSpace(name.front()) && !IsAsciiSpace(name.back()));
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    FUZZ_CHECK(lumor::fuzz::Contains(text, name));
  }
  return 0;
}
