/*
 * Turns the kernel's interface table into a map from interface name to received and sent byte
 * counts. ReadNetDev fetches the text and ParseNetDev does the rest; a read error or a malformed
 * line gives an error instead of a partial map.
 */
#include "internal/stats/net_dev.h"

#include <optional>

#include "internal/stats/proc_fields.h"

namespace lumor::stats {

namespace {

constexpr size_t kHeaderLines = 2;
constexpr size_t kSentColumn = 8;  // the 9th counter, 0-based

}  // namespace

base::Result<NetReading> ParseNetDev(std::string_view text) {
  NetReading out;
  std::optional<base::Error> err;
  size_t n = 0;
  ForEachLine(text, [&](std::string_view line) {
    // A return here ends only the current line, so once an error is set the later lines are
    // skipped and the first error is the one reported.
    if (err || n++ < kHeaderLines) return;
    // The last colon keeps an alias whole: "eth0:1: 500 ..." gives the name "eth0:1".
    size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return;
    std::string name(base::TrimSpace(line.substr(0, colon)));
    if (name.empty()) return;
    std::vector<std::string_view> f = SplitFields(line.substr(colon + 1));
    if (f.size() <= kSentColumn) {
      err = base::Error::New(
          "/proc/net/dev: interface " + name + ": " + std::to_string(f.size()) +
          " counters, want at least " + std::to_string(kSentColumn + 1));
      return;
    }
    for (size_t i = 0; i < f.size(); ++i) {
      // Checks the unused counters too, so neither dereference below can meet an empty result.
      if (!ParseUint64(f[i])) {
        err = base::Error::New("/proc/net/dev: interface " + name +
                               ": bad counter " + std::to_string(i + 1) +
                               " \"" + std::string(f[i]) + "\"");
        return;
      }
    }
    out[name] = NetCounters{*ParseUint64(f[0]), *ParseUint64(f[kSentColumn])};
  });
  if (err) return *err;
  return out;
}

base::Result<NetReading> ReadNetDev(const base::Root& root) {
  auto text = base::ReadFile(root.Path("/proc/net/dev"));
  if (!text) return text.error();
  return ParseNetDev(*text);
}

}  // namespace lumor::stats
