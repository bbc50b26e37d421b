#include "pkg/base/shortest.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pkg/base/format.h"
#include "pkg/base/json.h"

namespace lumor::base {
namespace {

// The standard library's shortest round-trip form serves as the reference:
// the product no longer links it, the tests still may.
std::string ReferenceScientific(double v) {
  char buf[64];
  // Takes the magnitude because Shortest ignores the sign.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                         std::chars_format::scientific);
  return std::string(buf, r.ptr);
}

std::string Scientific(double v) {
  std::string out;
  // Two exponent digits match the minimum that to_chars writes, as in 1e+06.
  AppendExponentForm(out, Shortest(v), 2);
  return out;
}

// Doubles where shortest-digit conversions go wrong: both sides of every
// power of two (the interval is narrower below it) and of every power of
// ten, the subnormal range and its ends, integers near 2^53, decimals of
// every length, and random bit patterns over the whole range.
std::vector<double> MakeHardDoubles() {
  std::vector<double> out;
  auto add_around = [&out](double v) {
    out.push_back(v);
    out.push_back(std::nextafter(v, 0.0));
    out.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
  };
  for (int e = -1074; e <= 1023; ++e) add_around(std::ldexp(1.0, e));
  for (int p = -323; p <= 308; ++p) {
    add_around(std::strtod(("1e" + std::to_string(p)).c_str(), nullptr));
  }
  add_around(std::numeric_limits<double>::denorm_min());
  add_around(std::numeric_limits<double>::min());
  out.push_back(std::numeric_limits<double>::max());
  for (std::uint64_t i = 0; i < 2000; ++i) {
    out.push_back(static_cast<double>((std::uint64_t{1} << 53) - 1000 + i));
    out.push_back(static_cast<double>(i) / 1000);
    out.push_back(static_cast<double>(i) * 0.1);
    out.push_back(static_cast<double>(i) / 7);
  }
  // Decimals of every length from 1 to 17 digits across the range where
  // figures usually lie, and their neighbours.
  std::mt19937_64 decimals(20270104);
  std::uint64_t limit = 1;
  for (int digits = 1; digits <= 17; ++digits) {
    limit *= 10;
    for (int exponent = -12; exponent <= 17; ++exponent) {
      for (int i = 0; i < 20; ++i) {
        const std::string text = std::to_string(decimals() % limit) + "e" +
                                 std::to_string(exponent - digits + 1);
        add_around(std::strtod(text.c_str(), nullptr));
      }
    }
  }
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 50000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

// Built on first use and then shared, so the tests that loop over it do not rebuild the list.
const std::vector<double>& HardDoubles() {
  static const std::vector<double> doubles = MakeHardDoubles();
  return doubles;
}

TEST(ShortestTest, MatchesTheStandardShortestForm) {
  int mismatches = 0;
  for (double v : HardDoubles()) {
    // The increment sits behind the comparison, so it counts only mismatches, and goes on counting
    // after the tenth has been printed.
    if (Scientific(v) != ReferenceScientific(v) && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << v << ": " << Scientific(v) << " vs "
                    << ReferenceScientific(v);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ShortestTest, DigitsAndExponent) {
  struct Case {
    double in;
    std::string digits;
    int exponent;
  };
  const Case cases[] = {
      {0.0, "0", 0},
      {-0.0, "0", 0},
      {1.0, "1", 0},
      {-12.5, "125", 1},
      {0.1, "1", -1},
      {0.30000000000000004, "30000000000000004", -1},
      {123456789012345680000.0, "12345678901234568", 20},
      {5e-324, "5", -324},
      {1.7976931348623157e308, "17976931348623157", 308},
      {9007199254740993.0, "9007199254740992", 15},  // 2^53 + 1 rounds down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    const ShortestDecimal d = Shortest(c.in);
    // The digits have no terminating zero, so count must bound the string.
    EXPECT_EQ(std::string(d.digits, d.count), c.digits);
    EXPECT_EQ(d.exponent, c.exponent);
  }
}

// The texts built on the digits, against the same texts built on the
// standard library's conversions, as they were made before.
std::string ReferenceDefaultText(double v) {
  char buf[400];
  auto sci =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // Reads the signed exponent after the 'e': "1.5e-07" gives -7.
  const int exp = v == 0 ? 0 : std::atoi(s.c_str() + s.find('e') + 1);
  // Plain notation covers exponents -4 to 5: 123456 has exponent 5 and stays plain, while 1000000
  // has exponent 6 and becomes 1e+06.
  if (exp < -4 || exp > 5) return s;
  auto fixed =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

TEST(ShortestTest, DefaultTextAsTheStandardConversionsGaveIt) {
  int mismatches = 0;
  for (double v : HardDoubles()) {
    // Shortest drops the sign, so both signs are tried to check that DefaultText puts it back.
    for (double x : {v, -v}) {
      if (DefaultText(x) != ReferenceDefaultText(x) && ++mismatches <= 10) {
        ADD_FAILURE() << std::hexfloat << x << ": " << DefaultText(x) << " vs "
                      << ReferenceDefaultText(x);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(DefaultText(-0.0), "-0");
}

TEST(ShortestTest, JsonDoublesReadBackExactly) {
  for (double v : HardDoubles()) {
    std::string out;
    ASSERT_TRUE(AppendJsonDouble(out, v));
    double back = 0;
    auto r = std::from_chars(out.data(), out.data() + out.size(), back);
    // Stopping short of the end would mean that the text has a tail which is not part of the
    // number.
    ASSERT_EQ(r.ptr, out.data() + out.size()) << out;
    ASSERT_EQ(back, v) << out;
    // JSON exponents must carry no padding zero: 1e-7, not 1e-07.
    ASSERT_EQ(out.find("e+0"), std::string::npos) << out;
    ASSERT_EQ(out.find("e-0"), std::string::npos) << out;
  }
}

TEST(ParseDoubleTest, ReadsWhatFromCharsReads) {
  const char* const texts[] = {
      "0", "-0", "12", "-1.5", ".5", "1.", "2e-3", "2E+3", "1e0", "007",
      "0.30000000000000004", "123456789012345678901234567890",
      "4.9406564584124654e-324", "1.7976931348623157e308", "inf", "-INF",
      "Infinity", "nan", "NaN(abc_12)", "-nan",
      // not numbers, or not all of the text a number
      "", "-", "+1", " 1", "1 ", "1e", "1e+", ".", "-.", "e5", "1.2.3", "0x10",
      "0x1p3", "infin", "nan(", "nan(a b)", "nan)", "1,5", "--1", "1e5x", "in",
      "\t2"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    const std::string_view s(t);
    double want = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), want);
    // from_chars accepts a numeric prefix, so "1e" parses as 1 with the 'e' left over. ParseDouble
    // must refuse such a text, hence the check that all of it was used.
    const bool whole = r.ec == std::errc() && r.ptr == s.data() + s.size();
    const std::optional<double> got = ParseDouble(s);
    ASSERT_EQ(got.has_value(), whole);
    if (!whole) continue;
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(*got));
    } else {
      EXPECT_EQ(*got, want);
      // -0 and 0 compare equal; only the sign bit tells them apart.
      EXPECT_EQ(std::signbit(*got), std::signbit(want));
    }
  }
}

// from_chars reports these as out of range instead of giving a value, so they are tested apart
// from the table. The smallest subnormal is about 4.94e-324 and half of it about 2.47e-324: 3e-324
// lies above that half and rounds up, 1e-400 lies below and becomes 0.
TEST(ParseDoubleTest, BeyondTheRangeSaturatesLikeStrtod) {
  EXPECT_EQ(ParseDouble("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseDouble("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseDouble("1e-400"), 0.0);
  EXPECT_EQ(ParseDouble("3e-324"), std::numeric_limits<double>::denorm_min());
}

TEST(ParseDoubleTest, ShortestDigitsReadBack) {
  for (double v : HardDoubles()) {
    const std::string text = DefaultText(v);
    // Compares the optional with v, so a refused text fails as well as a wrong value.
    ASSERT_EQ(ParseDouble(text), v) << text;
  }
}

}  // namespace
}  // namespace lumor::base
