// Number and value texts shared by the report, the checks and the logs.
#ifndef LUMOR_PKG_BASE_FORMAT_H_
#define LUMOR_PKG_BASE_FORMAT_H_

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/value.h"

namespace lumor::base {

// The shortest decimal form that reads back as `v`: plain when the decimal
// exponent lies in [-4, 5] (and for zero), else exponent form with a sign and
// at least two exponent digits: 1e+06, 1.5e-05. NaN is "NaN", infinities
// "+Inf" and "-Inf".
std::string DefaultText(double v);
// Texts as they are, integers in decimal, "true"/"false", "<nil>" for none,
// doubles as above.
std::string DefaultText(const Value& v);

// The whole of `s` as a double, in the form std::from_chars reads: an
// optional "-" (no "+", no white space), then decimal digits with an optional
// point and an optional exponent ("12", "-1.5", ".5", "1.", "2e-3"), or
// "inf", "infinity", "nan" or "nan(" letters, digits and "_" ")" in any case.
// Rounded to nearest; beyond the range of a double it reads as an infinity,
// below it as zero or a subnormal. Anything else is nullopt.
std::optional<double> ParseDouble(std::string_view s);

// Fixed point with exactly two decimals, correctly rounded from the exact
// binary value with exact ties to even: 12.3456 -> "12.35", 0.125 -> "0.12",
// -1 -> "-1.00".
std::string TwoDecimalText(double v);

// Appends `v` in decimal: -12 -> "-12", 18446744073709551615 as it is.
// Inline: the JSON writer and the log handler call them for every integer.
inline void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];  // 19 digits and a sign
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
inline void AppendUint(std::string& out, std::uint64_t v) {
  char buf[24];  // 20 digits
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Appends `v` in decimal with leading zeros up to `width` digits, as the
// fields of dates and times need them: (7, 2) -> "07", (2024, 4) -> "2024",
// (12345, 2) -> "12345". A negative number gets its "-" ahead of the
// padded digits: (-7, 3) -> "-007".
void AppendPadded(std::string& out, long long v, int width);

// Appends the calendar date and time of `seconds` since the epoch (UTC, or a
// local time already shifted by its offset) as "2006-01-02T15:04:05", with
// `time_sep` between hours, minutes and seconds. Calendar arithmetic, not
// time_t, which is 32 bits on armhf.
void AppendDateTime(std::string& out, std::int64_t seconds, char time_sep);

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
double RoundHalfAway(double x);
// round(x * 10) / 10.
double RoundOneDecimal(double x);
// round(part / whole * 10000) / 100, both converted to double first.
double TwoDecimalPercent(std::uint64_t part, std::uint64_t whole);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_FORMAT_H_
