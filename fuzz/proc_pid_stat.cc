// The /proc/<pid>/stat parser over any bytes, command names with spaces and
// parentheses included.
//
// Properties: a parse succeeds only when there is a ")" after which fields
// 14 and 15 are whole numbers; the CPU seconds it gives are finite and not
// negative; a rate of zero ticks per second is refused.
#include "internal/stats/proc_pid_stat.h"

#include <cmath>
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "internal/stats/proc_fields.h"
#include "pkg/base/fs.h"
#include "pkg/base/integer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const auto cpu = lumor::stats::ParseProcPidStat(text, 100);
  FUZZ_CHECK(!lumor::stats::ParseProcPidStat(text, 0).has_value());
  if (!cpu) return 0;

  const std::size_t paren = text.rfind(')');
  FUZZ_CHECK(paren != std::string_view::npos);
  // Fields 14 and 15 are the 12th and 13th after the command name.
  auto after =
      lumor::stats::SplitFields(lumor::base::TrimSpace(text.substr(paren + 1)));
  FUZZ_CHECK(after.size() >= 13);
  FUZZ_CHECK(lumor::base::ParseInt<std::uint64_t>(
                 after[11], lumor::base::IntSyntax::kDigits)
                 .ok());
  FUZZ_CHECK(lumor::base::ParseInt<std::uint64_t>(
                 after[12], lumor::base::IntSyntax::kDigits)
                 .ok());

  for (double v : {cpu->user, cpu->system, cpu->iowait}) {
    FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(v >= 0);
  }
  FUZZ_CHECK(std::isfinite(cpu->Total()));
  return 0;
}
