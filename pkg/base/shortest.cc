#include "pkg/base/shortest.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pkg/base/integer.h"

namespace lumor::base {

namespace {

// Raises the last digit of printf's "d.ddde±x" text in `buf` by one, carrying
// into the digits before it. False when every digit is a nine: the result
// then has fewer significant digits, and that text was tried before.
bool RaiseLastDigit(char* buf) {
  char* p = std::strchr(buf, 'e');
  while (p-- != buf) {
    if (*p == '.') continue;
    if (*p != '9') {
      ++*p;
      return true;
    }
    *p = '0';
  }
  return false;
}

// The double that printf's text reads back as (strtod rounds correctly).
double ReadBack(const char* text) { return std::strtod(text, nullptr); }

// Writes |v| rounded to `precision` significant digits as printf's
// "d.ddde±x" and says whether it reads back as |v|.
// Where v is a power of two, the double below it is nearer than the one above,
// so the closest decimal may lie just outside the range that reads back on the
// lower side while the next one up reads back: that one is tried too.
bool TextReadsBack(double abs, char (&buf)[32]) {
  const double back = ReadBack(buf);
  if (back == abs) return true;
  int exponent = 0;
  const bool power_of_two = std::frexp(abs, &exponent) == 0.5;
  return power_of_two && back < abs && RaiseLastDigit(buf) &&
         ReadBack(buf) == abs;
}

bool ReadsBack(double abs, int precision, char (&buf)[32]) {
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, abs);
  return TextReadsBack(abs, buf);
}

// For a double that needs 16 or 17 digits: `best` gets the text of the
// fewer that read back. The 17-digit text is printed once; rounded at its
// last digit it is the 16-digit text printf gives, unless that digit is a 5
// (the exact value then decides, so printf rounds it) or the rounding carries
// into a new leading digit.
void SixteenOrSeventeen(double abs, char (&best)[32]) {
  std::snprintf(best, sizeof best, "%.16e", abs);  // "d." 16 digits "e±x"
  char buf[32];
  const char last = best[17];
  bool rounded = last != '5';
  if (rounded) {
    std::memcpy(buf, best, 17);
    std::strcpy(buf + 17, best + 18);
    if (last > '5' && !RaiseLastDigit(buf)) rounded = false;
  }
  if (!rounded) std::snprintf(buf, sizeof buf, "%.15e", abs);
  if (TextReadsBack(abs, buf)) std::memcpy(best, buf, sizeof best);
}

// The decimal m / 10^k that reads back as `abs` (positive and finite) with
// the smallest k, searched while abs * 10^k stays below 2^50; false when
// there is none. Below 2^50 the computed product lies within 2^-4 of the
// exact one and a decimal that reads back within 2^-3 of it, so the nearest
// integer is the only candidate, and m / 10^k, both exact, rounds the way
// strtod reads the text: the test is exact. The smallest k gives the fewest
// digits. `covered` says the search stopped at the bound after trying at
// least k = 0: every decimal of up to 15 significant digits was tried then.
bool ExactShortDecimal(double abs, std::uint64_t& m, int& k, bool& covered) {
  constexpr double kBound = 1125899906842624.0;  // 2^50
  double scale = 1;                              // 10^k, exact up to 10^22
  covered = false;
  for (k = 0; k <= 22; ++k, scale *= 10) {
    const double product = abs * scale;
    if (product >= kBound) {
      covered = k > 0;
      return false;
    }
    m = static_cast<std::uint64_t>(product + 0.5);
    if (static_cast<double>(m) / scale == abs) return true;
  }
  return false;
}

}  // namespace

// Most figures are short decimals (5.32, 1.8412, 0.061) and are found by
// ExactShortDecimal without any text conversion. Otherwise the fewest digits
// that read back are found with printf and strtod. If some number of digits
// does, every larger number does too (the closer grid holds the same
// decimal), and 17 always do. When the exact search covered 15 digits, 16
// or 17 are needed. Else, for a normal double, fifteen digits are tried: a
// decimal of at most 15 significant digits reads as a normal double that
// prints as the same digits at 15, so the 15-digit text either reads back,
// and is then the shortest with zeros after it (stripped below), or 16 or 17
// digits are needed. A subnormal has fewer digits of its own: the range
// 1..17 is halved.
ShortestDecimal Shortest(double v) {
  ShortestDecimal out{};
  const double abs = std::fabs(v);
  if (abs == 0) {
    out.digits[0] = '0';
    out.count = 1;
    return out;
  }
  std::uint64_t m = 0;
  int k = 0;
  bool covered = false;
  if (ExactShortDecimal(abs, m, k, covered)) {
    // m has at most 16 digits (it is below 2^50 + 1).
    const auto r = std::to_chars(out.digits, out.digits + sizeof out.digits, m);
    const int length = static_cast<int>(r.ptr - out.digits);
    out.count = length;
    while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
    out.exponent = length - 1 - k;
    return out;
  }
  char best[32] = {};
  if (!covered && abs >= DBL_MIN && ReadsBack(abs, 15, best)) {
    // Fifteen digits, the zeros after the shortest stripped below.
  } else if (abs >= DBL_MIN) {
    SixteenOrSeventeen(abs, best);
  } else {
    // A subnormal: the fewest digits lie in [low, high]; `best` holds the
    // text of `high` digits once one was tried.
    char buf[32];
    int low = 1, high = 17;
    while (low < high) {
      const int mid = (low + high) / 2;
      if (ReadsBack(abs, mid, buf)) {
        high = mid;
        std::memcpy(best, buf, sizeof best);
      } else {
        low = mid + 1;
      }
    }
    // Nothing tried at `high` means it is 17, which always reads back.
    if (best[0] == '\0') std::snprintf(best, sizeof best, "%.16e", abs);
  }
  // "d.ddde±x": the digits without the point and trailing zeros, then the
  // exponent.
  const char* p = best;
  for (; *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  out.exponent = ParseInt<int>(std::string_view(p + 1)).value;
  return out;
}

void AppendPlain(std::string& out, const ShortestDecimal& d) {
  const auto count = static_cast<std::size_t>(d.count);
  if (d.exponent < 0) {
    out.append("0.").append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, count);
    return;
  }
  const auto int_len = static_cast<std::size_t>(d.exponent) + 1;
  if (count <= int_len) {
    out.append(d.digits, count).append(int_len - count, '0');
  } else {
    out.append(d.digits, int_len).push_back('.');
    out.append(d.digits + int_len, count - int_len);
  }
}

void AppendExponentForm(std::string& out, const ShortestDecimal& d,
                        int min_exponent_digits) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  // At most three digits: decimal exponents of doubles lie in [-324, 308].
  const int mag = d.exponent < 0 ? -d.exponent : d.exponent;
  const char text[3] = {static_cast<char>('0' + mag / 100),
                        static_cast<char>('0' + mag / 10 % 10),
                        static_cast<char>('0' + mag % 10)};
  const int len = mag >= 100 ? 3 : mag >= 10 ? 2 : 1;
  for (int i = len; i < min_exponent_digits; ++i) out.push_back('0');
  out.append(text + 3 - len, static_cast<std::size_t>(len));
}

}  // namespace lumor::base
