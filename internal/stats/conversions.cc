#include "internal/stats/conversions.h"

#include <cmath>
#include <limits>

#include "pkg/base/format.h"
#include "pkg/base/integer.h"

namespace lumor::stats {

using base::Word;

std::optional<Word> parseWord(std::string_view s) {
  return base::ParseInt<Word>(s).optional();
}

Word clampedWord(std::string_view s) {
  // A well-formed number that does not fit comes back as the nearest limit.
  base::ParsedInt<Word> v = base::ParseIntSaturating<Word>(s);
  return v.error == base::IntError::kSyntax ? 0 : v.value;
}

std::optional<double> parseFloat(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // "+-1" is not a number.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  // Above the range of a double the text reads as an infinity, which is no
  // usable figure; below it, as zero or a subnormal.
  std::optional<double> v = base::ParseDouble(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

Word truncToWord(double v) {
  if (std::isnan(v)) return 0;
  // The maximum of a 64-bit word rounds up to 2^63 as a double; anything at
  // or above it saturates. The minimum is a power of two and exact.
  constexpr double kMax = static_cast<double>(std::numeric_limits<Word>::max());
  constexpr double kMin = static_cast<double>(std::numeric_limits<Word>::min());
  if (v >= kMax) return std::numeric_limits<Word>::max();
  if (v <= kMin) return std::numeric_limits<Word>::min();
  return static_cast<Word>(std::trunc(v));
}

Word saturatingSub(Word a, Word b) {
  Word r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // Overflow happens only when the operands have opposite signs; the true
  // result then has the sign of `a`.
  return a < 0 ? std::numeric_limits<Word>::min()
               : std::numeric_limits<Word>::max();
}

}  // namespace lumor::stats
