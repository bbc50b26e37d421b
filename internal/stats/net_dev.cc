#include "internal/stats/net_dev.h"

#include <cstring>
#include <optional>

#include "internal/stats/proc_fields.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

constexpr size_t kHeaderLines = 2;
constexpr size_t kSentColumn = 8;  // the 9th counter, 0-based

// The lines of the file, one at a time: `keep(name, counters)` is called for
// each interface line, `counters()` giving its two counters when the caller
// wants them. False, with error() set, for the first bad line, which ends
// the reading.
class NetDevLines {
 public:
  template <typename Keep>
  bool Line(std::string_view line, Keep&& keep) {
    if (seen_ < kHeaderLines) {
      ++seen_;
      return true;
    }
    // The name ends at the last colon. On the kernel's own lines that is
    // the first one, as no colon follows among the counters, which the
    // word scan below checks (it takes nothing but digits and spaces); it
    // spares a scan of the whole line backwards.
    const void* colon_at = std::memchr(line.data(), ':', line.size());
    if (colon_at == nullptr) return true;
    size_t colon =
        static_cast<size_t>(static_cast<const char*>(colon_at) - line.data());
    std::string_view name = base::TrimSpace(line.substr(0, colon));
    std::string_view counters = line.substr(colon + 1);
    const int plain = CountPlainCounters(counters);
    if (plain > static_cast<int>(kSentColumn)) {
      if (name.empty()) return true;
      // Every counter is valid; the two wanted ones are taken only for a
      // line that is kept.
      keep(name, [&] {
        NetCounters c;
        c.bytes_recv = NextPlainCounter(counters);
        for (size_t i = 1; i < kSentColumn; ++i) NextPlainCounter(counters);
        c.bytes_sent = NextPlainCounter(counters);
        return c;
      });
      return true;
    }
    colon = line.rfind(':');
    name = base::TrimSpace(line.substr(0, colon));
    if (name.empty()) return true;
    counters = line.substr(colon + 1);
    // Anything else: field by field, which also names what is wrong.
    std::vector<std::string_view> f = SplitFields(counters);
    if (f.size() <= kSentColumn) {
      error_ = base::Error::New(
          "/proc/net/dev: interface " + std::string(name) + ": " +
          std::to_string(f.size()) + " counters, want at least " +
          std::to_string(kSentColumn + 1));
      return false;
    }
    for (size_t i = 0; i < f.size(); ++i) {
      if (!base::ParseInt<std::uint64_t>(f[i], base::IntSyntax::kDigits).ok()) {
        error_ = base::Error::New(
            "/proc/net/dev: interface " + std::string(name) + ": bad counter " +
            std::to_string(i + 1) + " \"" + std::string(f[i]) + "\"");
        return false;
      }
    }
    keep(name, [&] {
      return NetCounters{
          base::ParseInt<std::uint64_t>(f[0], base::IntSyntax::kDigits).value,
          base::ParseInt<std::uint64_t>(f[kSentColumn],
                                        base::IntSyntax::kDigits)
              .value};
    });
    return true;
  }

  std::optional<base::Error>& error() { return error_; }

 private:
  size_t seen_ = 0;
  std::optional<base::Error> error_;
};

}  // namespace

base::Result<NetReading> ParseNetDev(std::string_view text) {
  NetReading out;
  NetDevLines lines;
  for (std::string_view line : base::Lines(text)) {
    if (!lines.Line(line, [&](std::string_view name, auto counters) {
          out[std::string(name)] = counters();
        })) {
      return *lines.error();
    }
  }
  return out;
}

base::Result<std::optional<NetCounters>> ReadNetDevInterface(
    const base::Root& root, std::string_view name) {
  std::optional<NetCounters> found;
  NetDevLines lines;
  base::Status read =
      base::ForEachLine(root.Path("/proc/net/dev"), [&](std::string_view line) {
        return lines.Line(line, [&](std::string_view n, auto counters) {
          // The last line of the name counts, as in the whole reading.
          if (n == name) found = counters();
        });
      });
  if (!read) return read.error();
  if (lines.error()) return *lines.error();
  return found;
}

}  // namespace lumor::stats
