#include "internal/stats/conversions.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace lumor::stats {

namespace {

using base::Word;

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The "C" locale, so that the decimal point is always "." whatever the
// process locale is.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::optional<Word> parseWord(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!isDigits(s)) return std::nullopt;
  // Parse the magnitude with the sign in place, so that the word's minimum
  // (whose magnitude exceeds its maximum) is still in range.
  std::string text = negative ? "-" + std::string(s) : std::string(s);
  Word v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return v;
}

Word clampedWord(std::string_view s) {
  if (auto v = parseWord(s)) return *v;
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!isDigits(digits)) return 0;
  // A well-formed number that did not fit.
  return negative ? std::numeric_limits<Word>::min()
                  : std::numeric_limits<Word>::max();
}

std::optional<double> parseFloat(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // "+-1" is not a number.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v,
                                   std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; a well-formed number
    // that is merely too small is zero (or a subnormal), one too large is
    // not a usable figure. strtod tells them apart.
    std::string text(s);
    char* end = nullptr;
    v = strtod_l(text.c_str(), &end, cLocale());
    if (end != text.c_str() + text.size() || std::isinf(v)) return std::nullopt;
    return v;
  }
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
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
