// The number texts of the report and the logs over any double.
//
// The input's first 8 bytes are the double's bits; longer inputs also give
// the double that strtod reads from the rest, so decimal seeds are easy to
// write.
//
// Properties, for finite values: DefaultText reads back as the same double,
// is in exponent form exactly when the decimal exponent is outside [-4, 5],
// and no shorter digit string reads back the same; TwoDecimalText has exactly
// two decimals, keeps the sign, and is the correctly rounded value (ties to
// even, from the exact binary value; checked exactly below 2^60); the JSON
// number is valid JSON, reads back the same and is plain exactly from 1e-6 to
// 1e21. For NaN and the infinities: "NaN", "+Inf", "-Inf", and no JSON number
// at all.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "pkg/base/format.h"
#include "pkg/base/json.h"

namespace {

bool ReadsBack(const std::string& text, double v) {
  char* end = nullptr;
  double back = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  return std::memcmp(&back, &v, sizeof v) == 0;
}

// The decimal exponent of the leading significant digit of |v| as `text`
// writes it, from the text alone.
int ExponentOf(const std::string& text) {
  std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  int exp = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
  std::size_t point = mantissa.find('.');
  if (point == std::string::npos) point = mantissa.size();
  std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string::npos) return 0;
  int pos = first < point ? static_cast<int>(point - first - 1)
                          : -static_cast<int>(first - point);
  return pos + exp;
}

int SignificantDigits(const std::string& text) {
  std::string mantissa = text.substr(0, text.find('e'));
  std::size_t first = mantissa.find_first_of("123456789");
  std::size_t last = mantissa.find_last_of("123456789");
  if (first == std::string::npos) return 1;
  int n = 0;
  for (std::size_t i = first; i <= last; ++i) n += mantissa[i] != '.';
  return n;
}

// A JSON number: -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?
bool IsJsonNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

std::string U128ToString(unsigned __int128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// The two-decimal text of a finite v with |v| < 2^60, correctly rounded with
// ties to even, from exact integer arithmetic on v's binary value.
std::string ExactTwoDecimals(double v) {
  int e = 0;
  const double f = std::frexp(std::fabs(v), &e);  // |v| = f * 2^e
  const auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
  const int shift = e - 53;  // |v| = m * 2^shift
  unsigned __int128 q = 0;   // hundredths
  if (v == 0 || shift < -70) {
    q = 0;  // below 2^-17: far under half a hundredth
  } else if (shift >= 0) {
    q = (static_cast<unsigned __int128>(m) * 100) << shift;
  } else {
    const unsigned __int128 n = static_cast<unsigned __int128>(m) * 100;
    const int k = -shift;
    const unsigned __int128 one = 1;
    q = n >> k;
    const unsigned __int128 r = n & ((one << k) - 1);
    const unsigned __int128 half = one << (k - 1);
    if (r > half || (r == half && (q & 1) != 0)) ++q;
  }
  std::string cents = U128ToString(q % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return (std::signbit(v) ? "-" : "") + U128ToString(q / 100) + "." + cents;
}

void Check(double v) {
  const std::string text = lumor::base::DefaultText(v);
  const std::string two = lumor::base::TwoDecimalText(v);
  std::string json;
  const bool json_ok = lumor::base::AppendJsonDouble(json, v);

  if (!std::isfinite(v)) {
    const char* want = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    FUZZ_CHECK(text == want);
    FUZZ_CHECK(two == want);
    FUZZ_CHECK(!json_ok && json.empty());
    return;
  }

  FUZZ_CHECK_MSG(ReadsBack(text, v), text);
  if (v != 0) {
    const int exp = ExponentOf(text);
    const bool exponent_form = text.find('e') != std::string::npos;
    FUZZ_CHECK_MSG(exponent_form == (exp < -4 || exp > 5), text);
    // Shortest: no form with fewer significant digits reads back.
    const int digits = SignificantDigits(text);
    for (int n = 1; n < digits; ++n) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*e", n - 1, v);
      FUZZ_CHECK_MSG(!ReadsBack(buf, v), text);
    }
  }

  if (std::fabs(v) < 0x1p60) FUZZ_CHECK_MSG(two == ExactTwoDecimals(v), two);
  FUZZ_CHECK(std::signbit(v) == (two.front() == '-'));
  const std::size_t point = two.find('.');
  FUZZ_CHECK(point != std::string::npos && point + 3 == two.size());

  FUZZ_CHECK(json_ok);
  FUZZ_CHECK_MSG(IsJsonNumber(json), json);
  FUZZ_CHECK_MSG(ReadsBack(json, v), json);
  const double a = std::fabs(v);
  const bool plain = json.find('e') == std::string::npos;
  FUZZ_CHECK_MSG(plain == (a == 0 || (a >= 1e-6 && a < 1e21)), json);
  if (plain && v == std::trunc(v)) {
    FUZZ_CHECK_MSG(json.find('.') == std::string::npos, json);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::uint8_t bits[8] = {};
  std::memcpy(bits, data, size < 8 ? size : 8);
  double v;
  std::memcpy(&v, bits, sizeof v);
  Check(v);
  if (size > 8) {
    std::string rest(reinterpret_cast<const char*>(data) + 8, size - 8);
    Check(std::strtod(rest.c_str(), nullptr));
  }
  return 0;
}
