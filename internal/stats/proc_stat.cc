#include "internal/stats/proc_stat.h"

#include <algorithm>
#include <string>

#include "internal/stats/proc_fields.h"
#include "internal/stats/proc_pid_stat.h"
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
  std::vector<std::string_view> fields = SplitFields(first);
  if (fields.empty() || fields[0] != "cpu") return CpuSample{};

  std::uint64_t CpuTimes::*const columns[] = {
      &CpuTimes::user,      &CpuTimes::nice,   &CpuTimes::system,
      &CpuTimes::idle,      &CpuTimes::iowait, &CpuTimes::irq,
      &CpuTimes::softirq,   &CpuTimes::steal,  &CpuTimes::guest,
      &CpuTimes::guest_nice};
  size_t have = fields.size() - 1;
  if (have < kMinCpuColumns) {
    return base::Error::New("/proc/stat: aggregate cpu line has " +
                            std::to_string(have) + " columns, want at least " +
                            std::to_string(kMinCpuColumns));
  }
  CpuTimes t;
  for (size_t i = 0; i < std::size(columns) && i < have; ++i) {
    auto v =
        base::ParseInt<std::uint64_t>(fields[i + 1], base::IntSyntax::kDigits);
    if (!v.ok()) {
      return base::Error::New("/proc/stat: bad cpu column " +
                              std::to_string(i + 1) + " \"" +
                              std::string(fields[i + 1]) + "\"");
    }
    t.*columns[i] = v.value;
  }
  return CpuSample{t};
}

base::Result<CpuSample> ReadProcStatCPU(const base::Root& root) {
  auto text = base::ReadFile(root.Path("/proc/stat"));
  if (!text) return text.error();
  return ParseProcStatCPU(*text);
}

base::Result<std::vector<double>> CPUBusyPercent(const CpuSample& before,
                                                 const CpuSample& after) {
  return CPUBusyPercent(before, after, ClockTicksPerSecond());
}

base::Result<std::vector<double>> CPUBusyPercent(const CpuSample& before,
                                                 const CpuSample& after,
                                                 double ticks_per_second) {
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
      double pct = 100 * ((t1.busy - t0.busy) / (t1.total - t0.total));
      out.push_back(std::clamp(pct, 0.0, 100.0));
    }
  }
  return out;
}

}  // namespace lumor::stats
