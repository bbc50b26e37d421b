#include "internal/stats/resolv_conf.h"

#include "internal/stats/proc_fields.h"
#include "pkg/base/fs.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

std::optional<std::string> resolverFromConfLine(std::string_view line) {
  line = base::TrimSpace(line);
  if (!line.starts_with("nameserver")) return std::nullopt;
  auto fields = SplitFields(line);
  if (fields.size() < 2) return std::nullopt;
  return std::string(fields[1]);
}

std::string dnsResolverFromConf(std::string_view text) {
  for (std::string_view line : base::Lines(text)) {
    if (auto r = resolverFromConfLine(line)) return *r;
  }
  return {};
}

}  // namespace lumor::stats
