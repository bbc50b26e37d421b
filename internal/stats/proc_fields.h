// Small helpers shared by the kernel-table and configuration-file parsers:
// white-space fields, strict unsigned decimal numbers and lines of a text.
#ifndef LUMOR_INTERNAL_STATS_PROC_FIELDS_H_
#define LUMOR_INTERNAL_STATS_PROC_FIELDS_H_

#include <charconv>
#include <cstdint>
#include <optional>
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

// The whole of `s` as an unsigned decimal number: digits only (no sign, no
// space), within 64 bits.
inline std::optional<std::uint64_t> ParseUint64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Calls `fn(line)` for each line of `text` (without its line feed).
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PROC_FIELDS_H_
