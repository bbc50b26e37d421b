/*
 * Finds the resolver by handing the text to the line matcher one line at a time and stopping at
 * the first match.
 */
#include "internal/stats/resolv_conf.h"

#include "internal/stats/proc_fields.h"
#include "pkg/base/fs.h"

namespace lumor::stats {

std::optional<std::string> resolverFromConfLine(std::string_view line) {
  line = base::TrimSpace(line);
  if (!line.starts_with("nameserver")) return std::nullopt;
  auto fields = SplitFields(line);
  if (fields.size() < 2) return std::nullopt;
  return std::string(fields[1]);
}

std::string dnsResolverFromConf(std::string_view text) {
  size_t pos = 0;
  // After a final line feed pos equals text.size(), so one last empty line is tried, which cannot
  // match.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (auto r = resolverFromConfLine(text.substr(
            pos, nl == std::string_view::npos ? std::string_view::npos
                                              : nl - pos))) {
      return *r;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

}  // namespace lumor::stats
