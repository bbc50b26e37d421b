// The /proc/stat parser and the busy share between two of its samples.
//
// The input is two texts split at 0x1e: the earlier and the later file.
// Properties: a parsed sample holds at most the one aggregate line, and only
// when the text begins with a "cpu" line; two samples of the same length
// give busy shares in [0, 100], never NaN; a sample compared with itself is
// 0 % busy; samples of different lengths are refused.
#include "internal/stats/proc_stat.h"

#include <cmath>
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "internal/stats/proc_fields.h"

namespace {

using lumor::stats::CpuSample;

void CheckSample(std::string_view text,
                 const lumor::base::Result<CpuSample>& s) {
  if (!s) return;
  FUZZ_CHECK(s->size() <= 1);
  if (s->size() == 1) {
    auto fields = lumor::stats::SplitFields(text.substr(0, text.find('\n')));
    FUZZ_CHECK(!fields.empty() && fields[0] == "cpu");
  }
}

void CheckShares(const lumor::base::Result<std::vector<double>>& shares,
                 std::size_t want) {
  FUZZ_CHECK(shares.has_value());
  FUZZ_CHECK(shares->size() == want);
  for (double pct : *shares) {
    FUZZ_CHECK(!std::isnan(pct));
    FUZZ_CHECK(pct >= 0 && pct <= 100);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto [first, second] =
      lumor::fuzz::SplitRecord(lumor::fuzz::AsText(data, size));
  const auto before = lumor::stats::ParseProcStatCPU(first);
  const auto after = lumor::stats::ParseProcStatCPU(second);
  CheckSample(first, before);
  CheckSample(second, after);

  if (before) {
    auto same = lumor::stats::CPUBusyPercent(*before, *before);
    CheckShares(same, before->size());
    for (double pct : *same) FUZZ_CHECK(pct == 0);
  }
  if (before && after) {
    auto shares = lumor::stats::CPUBusyPercent(*before, *after);
    if (before->size() != after->size()) {
      FUZZ_CHECK(!shares.has_value());
    } else {
      CheckShares(shares, after->size());
    }
  }
  return 0;
}
