#include "internal/stats/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "pkg/base/format.h"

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
