/*
 * Checks the text-to-number and saturating helpers with tables of inputs and expected results, and
 * the subtraction with direct calls. Word may be 32 or 64 bits wide, so expectations that depend
 * on the width go through the shared constants and the same rows hold on both. Each table loop
 * sets a trace with the input, so a failure tells which row broke.
 */
#include "internal/stats/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace lumor::stats {
namespace {

using base::Word;

constexpr Word kMax = std::numeric_limits<Word>::max();
constexpr Word kMin = std::numeric_limits<Word>::min();
constexpr bool k64 = sizeof(Word) == 8;
// 3000000000 lies beyond 2^31: a 64-bit word holds it, a 32-bit one does not.
constexpr Word kThreeBillion = k64 ? static_cast<Word>(3000000000LL) : kMax;

TEST(ParseWordTest, AcceptsOnlyWholeDecimalIntegersInRange) {
  struct Case {
    std::string in;
    std::optional<Word> want;
  };
  // parseWord strips a single sign, so "+-1" leaves "-1", which fails the digit check.
  const Case cases[] = {
      {"1000", 1000},
      {"-1", -1},
      {"+100", 100},
      {"007", 7},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1000Mb/s", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      // Beyond 2^31: a number on a 64-bit word, out of range on 32 bits.
      {"3000000000", k64 ? std::optional<Word>(kThreeBillion) : std::nullopt},
      {std::to_string(kMax), kMax},
      {std::to_string(kMin), kMin},
      // Beyond the int64 range: never fits.
      {"99999999999999999999", std::nullopt},
      {"-99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: \"" + c.in + "\"");
    EXPECT_EQ(parseWord(c.in), c.want);
  }
}

TEST(ClampedWordTest, SaturatesAtTheWordLimits) {
  struct Case {
    std::string in;
    Word want;
  };
  // Out-of-range rows depend only on the sign and on the rest being digits: 400 nines give kMax
  // just as twenty do. The empty text fails the digit check and gives 0.
  const Case cases[] = {
      {"-52", -52},
      {"0", 0},
      {"3000000000", kThreeBillion},
      {"-3000000000", k64 ? -kThreeBillion : kMin},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
      {std::string(400, '9'), kMax},
      {"not a number", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // Cut to 30 characters because one input is 400 digits long.
    SCOPED_TRACE("input: \"" + c.in.substr(0, 30) + "\"");
    EXPECT_EQ(clampedWord(c.in), c.want);
  }
}

TEST(ParseFloatTest, FiniteDecimalNumbersOnly) {
  struct Case {
    std::string in;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"866.7", 866.7},
      {"80", 80},
      {"5.", 5},
      {".5", 0.5},
      {"+80", 80},
      {"-5", -5},
      {"1e2", 100},
      {".", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"80%", std::nullopt},
      {" 80", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      // Too large for a double: not a usable figure.
      {"1" + std::string(400, '0'), std::nullopt},
      {"1e400", std::nullopt},
      // Too small: zero.
      {"0." + std::string(400, '0') + "1", 0.0},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: \"" + c.in.substr(0, 30) + "\"");
    // The comparison is exact, so "866.7" must parse to the very double the compiler makes of the
    // literal 866.7.
    EXPECT_EQ(parseFloat(c.in), c.want);
  }
}

TEST(TruncToWordTest, CutsTowardZeroAndSaturates) {
  struct Case {
    double in;
    Word want;
  };
  // -0.9 tells truncation from floor, which would give -1, and 2436.9999999 tells it from
  // rounding, which would give 2437.
  const Case cases[] = {
      {866.7, 866},
      {-0.9, 0},
      {-52.5, -52},
      {2436.9999999, 2436},
      {3e9, kThreeBillion},
      {1e25, kMax},
      {-1e25, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input: " << c.in);
    EXPECT_EQ(truncToWord(c.in), c.want);
  }
}

TEST(SaturatingSubTest, NeverOverflows) {
  EXPECT_EQ(saturatingSub(-52, -95), 43);
  EXPECT_EQ(saturatingSub(kMax, -95), kMax);
  EXPECT_EQ(saturatingSub(kMin, 5), kMin);
  // The true result is kMax + 1, the smallest possible overflow.
  EXPECT_EQ(saturatingSub(0, kMin), kMax);
  // Opposite limits need not overflow: -60 - kMin is -60 + (kMax + 1), which is kMax - 59 and
  // fits.
  EXPECT_EQ(saturatingSub(-60, kMin), kMax - 59);
  EXPECT_EQ(saturatingSub(kMax, kMax), 0);
}

}  // namespace
}  // namespace lumor::stats
