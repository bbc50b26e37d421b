#include "pkg/base/shortest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

// For 1 to 17 significant digits, printf rounds |v| to the closest decimal of
// that many digits; the first that strtod reads back as |v| is the shortest.
// Where v is a power of two, the double below it is nearer than the one above,
// so the closest decimal may lie just outside the range that reads back on the
// lower side while the next one up reads back: that one is tried too.
ShortestDecimal Shortest(double v) {
  ShortestDecimal out{};
  const double abs = std::fabs(v);
  if (abs == 0) {
    out.digits[0] = '0';
    out.count = 1;
    return out;
  }
  char buf[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, abs);
    const double back = std::strtod(buf, nullptr);
    if (back == abs) break;
    if (back < abs && RaiseLastDigit(buf) && std::strtod(buf, nullptr) == abs)
      break;
  }
  // "d.ddde±x": the digits without the point and trailing zeros, then the
  // exponent.
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  out.exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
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
