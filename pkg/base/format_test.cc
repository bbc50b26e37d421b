/*
 * Checks the number, value and date texts and the rounding helpers of the formatting code against
 * exact expected results. Most tests walk a table of inputs and wanted results, with a trace or
 * message that names the failing row. Expected numbers are often held as text, so that NaN,
 * infinities and signs compare plainly. The tests of the appending functions start from a string
 * that already holds "x", which shows that they add to the end and keep what was there. No state
 * is shared, so the tests can run in any order.
 */
#include "pkg/base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace lumor::base {
namespace {

// The wanted result is text because NaN is unequal to itself and could not be checked as a number.
struct DoubleCase {
  double in;
  std::string want;
};

TEST(DefaultTextTest, Doubles) {
  // The exponent is the power of ten of the first significant digit: 999999 is 9.99999e5 and stays
  // plain, while 1234567 is 1.234567e6 and switches form with all seven digits kept.
  const DoubleCase cases[] = {
      {0, "0"},
      {87, "87"},
      {-1, "-1"},
      {0.1, "0.1"},
      {12.3, "12.3"},
      {0.0001, "0.0001"},  // exponent -4: still plain
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},  // exponent -5: exponent form, two digits
      {1.5e-05, "1.5e-05"},
      {100000, "100000"},  // exponent 5: still plain
      {999999, "999999"},
      {1e+06, "1e+06"},  // exponent 6: exponent form
      {1234567, "1.234567e+06"},
      {-2.5e+07, "-2.5e+07"},
      {1e+100, "1e+100"},
      {1e-300, "1e-300"},
      {0.30000000000000004, "0.30000000000000004"},  // shortest round trip
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DefaultText(c.in), c.want);
    // The same number held in a Value must take the visitor's double branch and give the same
    // text.
    EXPECT_EQ(DefaultText(Value(c.in)), c.want);
  }
}

TEST(DefaultTextTest, OtherValueTypes) {
  struct Case {
    Value in;
    std::string want;
  };
  // An empty Value and the string "<nil>" give the same text, so the text alone cannot tell them
  // apart.
  const Case cases[] = {
      {Value{}, "<nil>"},
      {Value(std::string()), ""},
      {Value(std::string("<nil>")), "<nil>"},
      {Value(std::string("wifi")), "wifi"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(std::uint64_t{0}), "0"},
      {Value(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {Value(Word{-1}), "-1"},
      {Value(Word{42}), "42"},
      {Value(std::numeric_limits<Word>::min()),
       std::to_string(std::numeric_limits<Word>::min())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DefaultText(c.in), c.want);
  }
}

TEST(TwoDecimalTextTest, RoundsTheExactBinaryValue) {
  // Ties go to the even last digit: 0.375 lies between 0.37 and 0.38 and gives 8, 0.625 gives 2. A
  // negative number that rounds to zero keeps its sign.
  const DoubleCase cases[] = {
      {12.3456, "12.35"},
      {0.125, "0.12"},  // exact tie: to even
      {0.375, "0.38"},  // exact tie: to even
      {0.625, "0.62"},
      {-1, "-1.00"},
      {0, "0.00"},
      {2.675, "2.67"},  // stored as 2.67499999..., below the half
      {1.005, "1.00"},  // stored as 1.00499999...
      {0.1, "0.10"},
      {99.995, "100.00"},  // stored as 99.99500000000000454...
      {-0.001, "-0.00"},
      {123456789.0, "123456789.00"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(TwoDecimalText(c.in), c.want);
  }
}

TEST(RoundingTest, HalfAwayFromZero) {
  const DoubleCase cases[] = {
      {2.5, "3"}, {-2.5, "-3"}, {2.4999, "2"},
      {0.5, "1"}, {-0.5, "-1"}, {3, "3"},
  };
  for (const auto& c : cases) {
    // Traced by input, since 2.5 and 3 both want "3".
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DefaultText(RoundHalfAway(c.in)), c.want);
  }
}

TEST(RoundingTest, OneDecimal) {
  struct Case {
    double in;
    double want;
  };
  // 12.25 * 10 is 122.5, which rounds to 123 and gives 12.3. Exact comparison works because 123 /
  // 10 is the double nearest 12.3, the same one the literal names.
  const Case cases[] = {
      {12.25, 12.3},   {12.35, 12.4}, {12.34, 12.3}, {-1, -1},    {0, 0},
      {-12.25, -12.3}, {99.96, 100},  {0.04, 0},     {0.05, 0.1}, {100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RoundOneDecimal(c.in), c.want);
  }
}

TEST(RoundingTest, TwoDecimalPercent) {
  struct Case {
    std::uint64_t part, whole;
    double want;
  };
  constexpr std::uint64_t kMiB = 1 << 20, kGiB = 1 << 30;
  // The ratio is rounded in hundredths of a percent: 1 / 1024 * 10000 is 9.765625, which rounds to
  // 10 and gives 0.1. In the last row the operands become 2^63 and 2^64 as doubles, so the ratio
  // is exactly one half.
  const Case cases[] = {
      {1, 3, 33.33},
      {2, 3, 66.67},
      {kMiB, kGiB, 0.1},
      {0, kGiB, 0},
      {kGiB, kGiB, 100},
      {1, 8, 12.5},
      {1, 20000, 0.01},  // 0.005 %: the half rounds away from zero
      {358400, 1024000, 35},
      // Counters near 2^64 convert to double without overflow.
      {std::numeric_limits<std::uint64_t>::max() / 2,
       std::numeric_limits<std::uint64_t>::max(), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.whole));
    EXPECT_EQ(TwoDecimalPercent(c.part, c.whole), c.want);
  }
}

TEST(AppendIntTest, WholeRangeAfterWhatIsThere) {
  // The two extremes are the longest texts, 20 characters each, and must fit the functions' local
  // buffers.
  std::string out = "x";
  AppendInt(out, std::numeric_limits<std::int64_t>::min());
  out.push_back(' ');
  AppendInt(out, 0);
  out.push_back(' ');
  AppendUint(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "x-9223372036854775808 0 18446744073709551615");
}

TEST(AppendPaddedTest, PadsWithZerosToTheWidth) {
  struct Case {
    long long v;
    int width;
    std::string want;
  };
  // The width counts digits only, so -7 at width 3 takes four characters. The most negative number
  // has no positive counterpart in its own type, so its magnitude must be formed as unsigned.
  const Case cases[] = {
      {0, 2, "00"},
      {7, 3, "007"},
      {2024, 4, "2024"},
      {12345, 2, "12345"},  // wider than asked: whole
      {5, 0, "5"},
      {-7, 3, "-007"},
      {std::numeric_limits<long long>::min(), 1, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendPadded(out, c.v, c.width);
    EXPECT_EQ(out, "x" + c.want) << c.v << " " << c.width;
  }
}

TEST(AppendDateTimeTest, CalendarDateAndTimeOfEpochSeconds) {
  struct Case {
    std::int64_t seconds;
    char sep;
    std::string want;
  } cases[] = {
      {0, ':', "1970-01-01T00:00:00"},
      {-1, ':', "1969-12-31T23:59:59"},  // before the epoch: floor, not trunc
      {951782400, '-', "2000-02-29T00-00-00"},   // leap day of a century year
      {2147483648, ':', "2038-01-19T03:14:08"},  // past a 32-bit time_t
      {4102444799, ':', "2099-12-31T23:59:59"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendDateTime(out, c.seconds, c.sep);
    EXPECT_EQ(out, "x" + c.want) << c.seconds;
  }
}

}  // namespace
}  // namespace lumor::base
