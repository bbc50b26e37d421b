#include "internal/stats/proc_stat.h"

#include <algorithm>
#include <string>

#include "internal/stats/proc_fields.h"

namespace lumor::stats {

namespace {

constexpr size_t kMinCpuColumns = 4;  // user nice system idle

std::uint64_t Total(const CpuTimes& t) {
  return t.user + t.nice + t.system + t.idle + t.iowait + t.irq + t.softirq +
         t.steal;
}

std::uint64_t Busy(const CpuTimes& t) { return Total(t) - t.idle - t.iowait; }

}  // namespace

base::Result<CpuSample> ParseProcStatCPU(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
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
    auto v = ParseUint64(fields[i + 1]);
    if (!v) {
      return base::Error::New("/proc/stat: bad cpu column " +
                              std::to_string(i + 1) + " \"" +
                              std::string(fields[i + 1]) + "\"");
    }
    t.*columns[i] = *v;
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
  if (before.size() != after.size()) {
    return base::Error::New("received two CPU samples of different lengths: " +
                            std::to_string(before.size()) + " and " +
                            std::to_string(after.size()));
  }
  std::vector<double> out;
  out.reserve(after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    std::uint64_t busy0 = Busy(before[i]), busy1 = Busy(after[i]);
    std::uint64_t total0 = Total(before[i]), total1 = Total(after[i]);
    if (busy1 <= busy0) {
      out.push_back(0);
    } else if (total1 <= total0) {
      out.push_back(100);
    } else {
      double pct = 100.0 * static_cast<double>(busy1 - busy0) /
                   static_cast<double>(total1 - total0);
      out.push_back(std::clamp(pct, 0.0, 100.0));
    }
  }
  return out;
}

}  // namespace lumor::stats
