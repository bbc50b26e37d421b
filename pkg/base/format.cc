#include "pkg/base/format.h"

#include <locale.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pkg/base/shortest.h"

namespace lumor::base {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is "inf", "infinity" or "nan", optionally "nan(" [A-Za-z0-9_]*
// ")", in any case.
bool IsNonFiniteWord(std::string_view s) {
  auto lower_equals = [](std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const char c = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
      if (c != word[i]) return false;
    }
    return true;
  };
  if (lower_equals(s, "inf") || lower_equals(s, "infinity")) return true;
  if (s.size() < 3 || !lower_equals(s.substr(0, 3), "nan")) return false;
  s.remove_prefix(3);
  if (s.empty()) return true;
  if (s.front() != '(' || s.back() != ')') return false;
  for (char c : s.substr(1, s.size() - 2)) {
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Whether `s` is digits with an optional point (at least one digit) and an
// optional exponent of "e" or "E", an optional sign and digits.
bool IsDecimal(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i == s.size();
}

// The "C" locale, so that the decimal point is "." whatever the process
// locale is.
locale_t CLocale() {
  static const locale_t loc =
      ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string DefaultText(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  const ShortestDecimal d = Shortest(v);
  if (d.exponent < -4 || d.exponent > 5) {
    AppendExponentForm(out, d, 2);
  } else {
    AppendPlain(out, d);
  }
  return out;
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

std::optional<double> ParseDouble(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  if (!IsDecimal(body) && !IsNonFiniteWord(body)) return std::nullopt;
  // The checks above leave strtod nothing to skip or to read differently:
  // no white space, no "+", no hexadecimal; it reads all of the text and
  // rounds correctly.
  const std::string text(s);
  const locale_t loc = CLocale();
  return loc != static_cast<locale_t>(0)
             ? ::strtod_l(text.c_str(), nullptr, loc)
             : std::strtod(text.c_str(), nullptr);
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
  // Month, day, hours, minutes and seconds always take two digits, each
  // after its separator: written into one buffer and appended at once.
  const int fields[5] = {static_cast<int>(static_cast<unsigned>(ymd.month())),
                         static_cast<int>(static_cast<unsigned>(ymd.day())),
                         static_cast<int>(s / 3600),
                         static_cast<int>(s / 60 % 60),
                         static_cast<int>(s % 60)};
  char rest[15] = {'-', 0, 0, '-', 0, 0, 'T', 0, 0, time_sep, 0, 0, time_sep};
  for (int i = 0; i < 5; ++i) {
    rest[1 + 3 * i] = static_cast<char>('0' + fields[i] / 10);
    rest[2 + 3 * i] = static_cast<char>('0' + fields[i] % 10);
  }
  out.append(rest, sizeof rest);
}

}  // namespace lumor::base
