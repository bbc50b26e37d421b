#include "internal/stats/diskstats.h"

#include <optional>

#include "internal/stats/proc_fields.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

constexpr size_t kMinFields = 14;
constexpr size_t kCounters = 11;  // fields 4 to 14
constexpr std::uint64_t kSectorBytes = 512;

// The next white-space separated field off the front of `s`; empty at the
// end.
std::string_view NextField(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && base::IsAsciiSpace(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !base::IsAsciiSpace(s[j])) ++j;
  std::string_view f = s.substr(i, j - i);
  s.remove_prefix(j);
  return f;
}

// Adds the device of one row to `out`, if it counts; the error that fails
// the reading otherwise.
std::optional<base::Error> addRow(std::string_view line, DiskReading& out) {
  std::string_view rest = line;
  NextField(rest);  // major
  NextField(rest);  // minor
  const std::string_view name = NextField(rest);
  if (name.empty()) return std::nullopt;  // fewer than 14 fields
  std::uint64_t c[kCounters];
  bool any = false;
  // The kernel's form, read in one pass: eleven counters of digits after
  // single spaces (at most 19 digits each, so that none can overflow).
  {
    const char* p = rest.data();
    const char* const end = p + rest.size();
    size_t n = 0;
    for (; n < kCounters; ++n) {
      if (p == end || *p != ' ') break;
      ++p;
      const char* const start = p;
      std::uint64_t v = 0;
      while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      }
      if (p == start || p - start > 19 || (p != end && *p != ' ')) break;
      c[n] = v;
      any = any || v != 0;
    }
    if (n == kCounters) {
      // c[2] is field 6 (sectors read), c[6] is field 10 (sectors written).
      if (any) out.add(name, {c[2] * kSectorBytes, c[6] * kSectorBytes});
      return std::nullopt;
    }
    any = false;
  }
  // Anything else, field by field (fields past 14 are not looked at).
  std::vector<std::string_view> f = SplitFields(line);
  if (f.size() < kMinFields) return std::nullopt;
  for (size_t i = 0; i < kCounters; ++i) {
    auto v = base::ParseInt<std::uint64_t>(f[3 + i], base::IntSyntax::kDigits);
    if (!v.ok()) {
      return base::Error::New("/proc/diskstats: device " + std::string(f[2]) +
                              ": bad counter in field " +
                              std::to_string(4 + i) + " \"" +
                              std::string(f[3 + i]) + "\"");
    }
    c[i] = v.value;
    any = any || v.value != 0;
  }
  if (any) out.add(f[2], {c[2] * kSectorBytes, c[6] * kSectorBytes});
  return std::nullopt;
}

}  // namespace

base::Result<DiskReading> ParseDiskStats(std::string_view text) {
  DiskReading out;
  for (std::string_view line : base::Lines(text)) {
    if (auto err = addRow(line, out)) return *err;
  }
  return out;
}

base::Status ReadDiskStats(const base::Root& root, DiskReading& out) {
  out.clear();
  std::optional<base::Error> err;
  base::Status read = base::ForEachLine(root.Path("/proc/diskstats"),
                                        [&](std::string_view line) {
                                          err = addRow(line, out);
                                          return !err;
                                        });
  if (!read) return read.error();
  if (err) return *err;
  return {};
}

}  // namespace lumor::stats
