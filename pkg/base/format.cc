#include "pkg/base/format.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lumor::base {

namespace {

// The decimal exponent of the shortest round-trip form of a finite, non-zero v.
int DecimalExponent(const char* sci, const char* end) {
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', end - sci));
  int exp = 0;
  if (e != nullptr) {
    const char* p = e + 1;
    if (*p == '+') ++p;
    std::from_chars(p, end, exp);
  }
  return exp;
}

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string DefaultText(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  char buf[64];
  auto sci =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  int exp = v == 0 ? 0 : DecimalExponent(buf, sci.ptr);
  if (exp < -4 || exp > 5) return std::string(buf, sci.ptr);
  auto fixed =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string DefaultText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(double d) const { return DefaultText(d); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(Word w) const { return std::to_string(w); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
  };
  return std::visit(Visitor{}, v);
}

std::string TwoDecimalText(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  // glibc's printf converts from the exact binary value and breaks exact ties
  // to even, which is the rounding the report promises.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

double RoundHalfAway(double x) { return std::round(x); }

double RoundOneDecimal(double x) { return std::round(x * 10) / 10; }

double TwoDecimalPercent(std::uint64_t part, std::uint64_t whole) {
  return std::round(static_cast<double>(part) / static_cast<double>(whole) *
                    10000) /
         100;
}

void AppendPadded(std::string& out, long long v, int width) {
  // The magnitude as unsigned, so that the most negative number has one.
  unsigned long long mag = static_cast<unsigned long long>(v);
  if (v < 0) {
    out.push_back('-');
    mag = 0 - mag;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n)
    out.push_back('0');
  out.append(buf, r.ptr);
}

void AppendDateTime(std::string& out, std::int64_t seconds, char time_sep) {
  using namespace std::chrono;
  const std::chrono::seconds secs(seconds);
  const auto day = floor<days>(secs);
  const year_month_day ymd{sys_days(day)};
  const long long s = (secs - day).count();  // [0, 86400)
  AppendPadded(out, static_cast<int>(ymd.year()), 4);
  out.push_back('-');
  AppendPadded(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  AppendPadded(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  AppendPadded(out, s / 3600, 2);
  out.push_back(time_sep);
  AppendPadded(out, s / 60 % 60, 2);
  out.push_back(time_sep);
  AppendPadded(out, s % 60, 2);
}

}  // namespace lumor::base
