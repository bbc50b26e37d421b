#include "internal/stats/proc_pid_stat.h"

#include <string.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "pkg/base/integer.h"

namespace lumor::stats {

namespace {

// Field numbers as the kernel documents them (1-based); after the last ")"
// the first field is field 3.
constexpr size_t kFirstAfterComm = 3;
constexpr size_t kUtime = 14;
constexpr size_t kStime = 15;
constexpr size_t kBlkioDelay = 42;

}  // namespace

base::Result<ProcessCpu> ParseProcPidStat(std::string_view text,
                                          double ticks_per_second) {
  if (!(ticks_per_second > 0)) {
    return base::Error::New("stat: clock-tick rate must be positive");
  }
  // memrchr: the name is near the front, and the scan back to it from the
  // end covers most of the text.
  const auto* paren =
      static_cast<const char*>(::memrchr(text.data(), ')', text.size()));
  if (paren == nullptr) {
    return base::Error::New("stat: no \")\" after the command name");
  }
  // One pass over the fields after it, white-space separated as
  // SplitFields takes them, parsing the three wanted ones where they lie.
  std::optional<std::uint64_t> utime, stime, blkio;
  const char* p = paren + 1;
  const char* const end = text.data() + text.size();
  for (size_t n = kFirstAfterComm; n <= kBlkioDelay; ++n) {
    while (p != end && base::IsAsciiSpace(*p)) ++p;
    if (p == end) break;
    const char* const start = p;
    while (p != end && !base::IsAsciiSpace(*p)) ++p;
    std::optional<std::uint64_t>* dest = n == kUtime        ? &utime
                                         : n == kStime      ? &stime
                                         : n == kBlkioDelay ? &blkio
                                                            : nullptr;
    if (dest != nullptr) {
      *dest = base::ParseInt<std::uint64_t>(
                  std::string_view(start, static_cast<size_t>(p - start)),
                  base::IntSyntax::kDigits)
                  .optional();
    }
  }
  if (!utime || !stime) {
    return base::Error::New("stat: no valid user and system time (fields " +
                            std::to_string(kUtime) + " and " +
                            std::to_string(kStime) + ")");
  }
  ProcessCpu out;
  out.user = static_cast<double>(*utime) / ticks_per_second;
  out.system = static_cast<double>(*stime) / ticks_per_second;
  out.iowait = static_cast<double>(blkio.value_or(0)) / ticks_per_second;
  return out;
}

base::Result<ProcessCpu> ReadProcPidStat(const base::Root& root, int pid) {
  // "/proc/<pid>/stat", built in place.
  char abs[32] = "/proc/";
  char* end = std::to_chars(abs + 6, abs + 20, pid).ptr;
  std::memcpy(end, "/stat", 5);
  end += 5;
  char scratch[1024];
  auto text = base::ReadFileText(
      root.Path(std::string_view(abs, static_cast<size_t>(end - abs))),
      scratch);
  if (!text) return text.error();
  return ParseProcPidStat(text->view(), ClockTicksPerSecond());
}

double ClockTicksPerSecond() {
  // Computed on the first call only; later calls, from other threads too, reuse the value.
  static const double kTicks = [] {
    long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<double>(t) : 100.0;
  }();
  return kTicks;
}

}  // namespace lumor::stats
