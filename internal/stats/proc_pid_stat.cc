#include "internal/stats/proc_pid_stat.h"

#include <unistd.h>

#include <string>

#include "internal/stats/proc_fields.h"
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
  size_t paren = text.rfind(')');
  if (paren == std::string_view::npos) {
    return base::Error::New("stat: no \")\" after the command name");
  }
  std::string_view rest = base::TrimSpace(text.substr(paren + 1));
  std::vector<std::string_view> f = SplitFields(rest);
  auto field = [&](size_t n) -> std::optional<std::uint64_t> {
    size_t i = n - kFirstAfterComm;
    if (i >= f.size()) return std::nullopt;
    return base::ParseInt<std::uint64_t>(f[i], base::IntSyntax::kDigits)
        .optional();
  };
  auto utime = field(kUtime);
  auto stime = field(kStime);
  if (!utime || !stime) {
    return base::Error::New("stat: no valid user and system time (fields " +
                            std::to_string(kUtime) + " and " +
                            std::to_string(kStime) + ")");
  }
  std::uint64_t blkio = field(kBlkioDelay).value_or(0);
  ProcessCpu out;
  out.user = static_cast<double>(*utime) / ticks_per_second;
  out.system = static_cast<double>(*stime) / ticks_per_second;
  out.iowait = static_cast<double>(blkio) / ticks_per_second;
  return out;
}

base::Result<ProcessCpu> ReadProcPidStat(const base::Root& root, int pid) {
  auto text =
      base::ReadFile(root.Path("/proc/" + std::to_string(pid) + "/stat"));
  if (!text) return text.error();
  return ParseProcPidStat(*text, ClockTicksPerSecond());
}

double ClockTicksPerSecond() {
  static const double kTicks = [] {
    long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<double>(t) : 100.0;
  }();
  return kTicks;
}

}  // namespace lumor::stats
