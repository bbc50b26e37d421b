#include "internal/stats/net_dev.h"

#include <optional>

#include "internal/stats/proc_fields.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

constexpr size_t kHeaderLines = 2;
constexpr size_t kSentColumn = 8;  // the 9th counter, 0-based

}  // namespace

base::Result<NetReading> ParseNetDev(std::string_view text) {
  NetReading out;
  size_t n = 0;
  for (std::string_view line : base::Lines(text)) {
    if (n++ < kHeaderLines) continue;
    size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::string name(base::TrimSpace(line.substr(0, colon)));
    if (name.empty()) continue;
    std::vector<std::string_view> f = SplitFields(line.substr(colon + 1));
    if (f.size() <= kSentColumn) {
      return base::Error::New(
          "/proc/net/dev: interface " + name + ": " + std::to_string(f.size()) +
          " counters, want at least " + std::to_string(kSentColumn + 1));
    }
    for (size_t i = 0; i < f.size(); ++i) {
      if (!base::ParseInt<std::uint64_t>(f[i], base::IntSyntax::kDigits).ok()) {
        return base::Error::New("/proc/net/dev: interface " + name +
                                ": bad counter " + std::to_string(i + 1) +
                                " \"" + std::string(f[i]) + "\"");
      }
    }
    out[name] = NetCounters{
        base::ParseInt<std::uint64_t>(f[0], base::IntSyntax::kDigits).value,
        base::ParseInt<std::uint64_t>(f[kSentColumn], base::IntSyntax::kDigits)
            .value};
  }
  return out;
}

base::Result<NetReading> ReadNetDev(const base::Root& root) {
  auto text = base::ReadFile(root.Path("/proc/net/dev"));
  if (!text) return text.error();
  return ParseNetDev(*text);
}

}  // namespace lumor::stats
