#include "internal/stats/proc_stat.h"

#include <algorithm>
#include <string>

#include "internal/stats/proc_pid_stat.h"
#include "pkg/base/fs.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

constexpr size_t kMinCpuColumns = 4;  // user nice system idle

// The CPU times of one line in seconds, as 64-bit floats.
struct CpuSeconds {
  double total =
      0;  // user + nice + system + idle + iowait + irq + softirq + steal
  double busy = 0;  // total - idle - iowait
};

CpuSeconds Seconds(const CpuTimes& t, double ticks_per_second) {
  // Converting before any arithmetic keeps later differences signed: a counter that went backwards
  // gives a negative number instead of wrapping around.
  auto s = [&](std::uint64_t ticks) {
    return static_cast<double>(ticks) / ticks_per_second;
  };
  CpuSeconds out;
  out.total = s(t.user) + s(t.nice) + s(t.system) + s(t.idle) + s(t.iowait) +
              s(t.irq) + s(t.softirq) + s(t.steal);
  out.busy = out.total - s(t.idle) - s(t.iowait);
  return out;
}

}  // namespace

base::Result<CpuSample> ParseProcStatCPU(std::string_view text) {
  std::string_view first;
  (void)base::NextLine(text, first);
  static constexpr std::uint64_t CpuTimes::*kColumns[] = {
      &CpuTimes::user,      &CpuTimes::nice,   &CpuTimes::system,
      &CpuTimes::idle,      &CpuTimes::iowait, &CpuTimes::irq,
      &CpuTimes::softirq,   &CpuTimes::steal,  &CpuTimes::guest,
      &CpuTimes::guest_nice};
  // One pass over the white-space separated fields: the first names the
  // line, the columns after it are parsed where they lie and counted to the
  // end of the line, and the first bad one is kept to report once the count
  // is known to be enough.
  CpuTimes t;
  size_t have = 0;  // columns after the name
  std::string_view bad;
  size_t bad_column = 0;
  const char* p = first.data();
  const char* const end = p + first.size();
  for (size_t n = 0;; ++n) {
    while (p != end && base::IsAsciiSpace(*p)) ++p;
    if (p == end) {
      if (n == 0) return CpuSample{};
      break;
    }
    const char* const start = p;
    while (p != end && !base::IsAsciiSpace(*p)) ++p;
    const std::string_view field(start, static_cast<size_t>(p - start));
    if (n == 0) {
      if (field != "cpu") return CpuSample{};
      continue;
    }
    have = n;
    if (n > std::size(kColumns) || !bad.empty()) continue;
    auto v = base::ParseInt<std::uint64_t>(field, base::IntSyntax::kDigits);
    if (!v.ok()) {
      bad = field;
      bad_column = n;
      continue;
    }
    t.*kColumns[n - 1] = v.value;
  }
  if (have < kMinCpuColumns) {
    return base::Error::New("/proc/stat: aggregate cpu line has " +
                            std::to_string(have) + " columns, want at least " +
                            std::to_string(kMinCpuColumns));
  }
  if (!bad.empty()) {
    return base::Error::New("/proc/stat: bad cpu column " +
                            std::to_string(bad_column) + " \"" +
                            std::string(bad) + "\"");
  }
  return CpuSample{t};
}

base::Result<CpuSample> ReadProcStatCPU(const base::Root& root) {
  char scratch[4096];
  auto text = base::ReadFileText(root.Path("/proc/stat"), scratch);
  if (!text) return text.error();
  return ParseProcStatCPU(text->view());
}

base::Result<std::vector<double>> CPUBusyPercent(const CpuSample& before,
                                                 const CpuSample& after) {
  return CPUBusyPercent(before, after, ClockTicksPerSecond());
}

base::Result<std::vector<double>> CPUBusyPercent(const CpuSample& before,
                                                 const CpuSample& after,
                                                 double ticks_per_second) {
  // Two empty samples pass this test and give an empty result, not an error.
  if (before.size() != after.size()) {
    return base::Error::New("received two CPU samples of different lengths: " +
                            std::to_string(before.size()) + " and " +
                            std::to_string(after.size()));
  }
  std::vector<double> out;
  out.reserve(after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const CpuSeconds t0 = Seconds(before[i], ticks_per_second);
    const CpuSeconds t1 = Seconds(after[i], ticks_per_second);
    if (t1.busy <= t0.busy) {
      out.push_back(0);
    } else if (t1.total <= t0.total) {
      out.push_back(100);
    } else {
      // The two tests above have ruled out a zero divisor. With 30 more busy ticks out of 100 more
      // in total the result is 30. Clamping matters when idle or iowait falls: user up 50 and
      // iowait down 10 gives 50 / 40, or 125, which is cut to 100.
      double pct = 100 * ((t1.busy - t0.busy) / (t1.total - t0.total));
      out.push_back(std::clamp(pct, 0.0, 100.0));
    }
  }
  return out;
}

}  // namespace lumor::stats
