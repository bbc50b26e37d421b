// System memory figures read from /proc/meminfo under the package's root.
#include "internal/stats/meminfo.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "pkg/base/fs.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

// The value text with every " kB" removed, as an unsigned decimal count of
// KiB converted to bytes. Anything but digits, or a byte count beyond 64 bits,
// is an error.
base::Result<std::uint64_t> ParseKiB(std::string_view key,
                                     std::string_view value) {
  std::string digits(value);
  for (size_t at; (at = digits.find(" kB")) != std::string::npos;)
    digits.erase(at, 3);
  auto kib = base::ParseInt<std::uint64_t>(digits, base::IntSyntax::kDigits);
  if (!kib.ok() ||
      kib.value > std::numeric_limits<std::uint64_t>::max() / 1024) {
    return base::Error::New("meminfo: invalid value for " + std::string(key) +
                            ": \"" + std::string(value) + "\"");
  }
  return kib.value * 1024;
}

// a - b, or 0 when b is larger.
std::uint64_t SubtractOrZero(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

// One of the wanted keys and the figure its value sets.
struct Wanted {
  std::string_view key;
  std::uint64_t* dest;
};

base::Result<MemoryFigures> ParseMeminfo(std::string_view text) {
  std::uint64_t total = 0, free = 0, buffers = 0, cached = 0, sreclaimable = 0;
  std::string_view line;
  while (base::NextLine(text, line)) {
    // The key is the trimmed text before the first colon, and five of the
    // fifty-odd keys are wanted. None holds a colon or white space, so a
    // line holds one when its text after any leading white space starts
    // with it and goes on with nothing but white space to a colon: the first
    // letter picks the one comparison a line needs, and most need none.
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p != end && base::IsAsciiSpace(*p)) ++p;
    if (p == end) continue;
    Wanted w{};
    switch (*p) {
      case 'M':
        w = {"MemTotal", &total};
        if (end - p > 3 && p[3] == 'F') w = {"MemFree", &free};
        break;
      case 'B':
        w = {"Buffers", &buffers};
        break;
      case 'C':
        w = {"Cached", &cached};
        break;
      case 'S':
        w = {"SReclaimable", &sreclaimable};
        break;
      default:
        continue;
    }
    if (static_cast<size_t>(end - p) <= w.key.size() ||
        std::memcmp(p, w.key.data(), w.key.size()) != 0) {
      continue;
    }
    const char* colon = p + w.key.size();
    while (colon != end && base::IsAsciiSpace(*colon)) ++colon;
    if (colon == end || *colon != ':') continue;
    // A line of more than two parts is skipped.
    const std::size_t after = static_cast<size_t>(end - colon - 1);
    if (std::memchr(colon + 1, ':', after) != nullptr) continue;
    auto bytes =
        ParseKiB(w.key, base::TrimSpace(std::string_view(colon + 1, after)));
    if (!bytes) return bytes.error();
    *w.dest = *bytes;
  }

  MemoryFigures m;
  m.total = total;
  // The kernel takes these counters at slightly different moments, and with
  // reclaimable slab counted in, free + buffers + cached can exceed the total
  // on a busy or small machine. Unsigned subtraction would then wrap around
  // to a figure near 2^64 bytes; used memory is never negative, so it stops
  // at 0 instead. Subtracting one term at a time also keeps a large sum of
  // the terms from overflowing.
  std::uint64_t used = total;
  for (std::uint64_t part : {free, buffers, cached, sreclaimable})
    used = SubtractOrZero(used, part);
  m.used = used;
  return m;
}

base::Result<MemoryFigures> ReadMeminfo(const base::Root& root) {
  // An unreadable file is a reading with no lines: every figure 0.
  char scratch[4096];
  auto text = base::ReadFileText(root.Path("/proc/meminfo"), scratch);
  if (!text) return MemoryFigures{};
  return ParseMeminfo(text->view());
}

}  // namespace lumor::stats
