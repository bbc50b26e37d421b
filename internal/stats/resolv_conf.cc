/*
 * Walks the text line by line and stops at the first line that yields a resolver, returned as a
 * string of its own.
 */
#include "internal/stats/resolv_conf.h"

#include "pkg/base/fs.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

std::optional<std::string> resolverFromConfLine(std::string_view line) {
  line = base::TrimSpace(line);
  if (!line.starts_with("nameserver")) return std::nullopt;
  // The second white-space separated field, where it lies.
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p != end && !base::IsAsciiSpace(*p)) ++p;
  while (p != end && base::IsAsciiSpace(*p)) ++p;
  // The line is already trimmed, so the end is reached here only when it has a single field, as in
  // a bare "nameserver".
  if (p == end) return std::nullopt;
  const char* const start = p;
  while (p != end && !base::IsAsciiSpace(*p)) ++p;
  return std::string(start, p);
}

std::string dnsResolverFromConf(std::string_view text) {
  for (std::string_view line : base::Lines(text)) {
    if (auto r = resolverFromConfLine(line)) return *r;
  }
  return {};
}

}  // namespace lumor::stats
