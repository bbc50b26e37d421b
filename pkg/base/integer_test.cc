/*
 * Checks the strict and the saturating integer parser against tables of texts. Each row goes
 * through both parsers in one templated helper, which expects the same error from the two and lets
 * only the value differ, and that only on a range error. The tables sit at the limits of signed,
 * unsigned, narrow and 64-bit types, since overflow can show up either while the digits are read
 * or when the magnitude is narrowed to the type.
 */
#include "pkg/base/integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lumor::base {
namespace {

constexpr IntError kOk = IntError::kNone;
constexpr IntError kSyntax = IntError::kSyntax;
constexpr IntError kRange = IntError::kRange;

template <typename T>
struct Case {
  // A view with its own length, so a row can hold a NUL byte: "1\0" given as two bytes is a syntax
  // error, while a bare literal would end at the NUL and parse as 1.
  std::string_view text;
  IntSyntax syntax;
  IntError error;
  T value;      // ParseInt's value
  T saturated;  // ParseIntSaturating's value
};

template <typename T>
void Check(const Case<T>& c) {
  // PrintToString quotes and escapes the text, so a failing row such as "1\n" or the empty one can
  // be told apart in the output.
  SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
  const ParsedInt<T> strict = ParseInt<T>(c.text, c.syntax);
  EXPECT_EQ(strict.error, c.error);
  EXPECT_EQ(strict.value, c.value);
  EXPECT_EQ(strict.ok(), c.error == kOk);
  EXPECT_EQ(strict.optional().has_value(), c.error == kOk);
  const ParsedInt<T> sat = ParseIntSaturating<T>(c.text, c.syntax);
  EXPECT_EQ(sat.error, c.error);
  EXPECT_EQ(sat.value, c.saturated);
}

TEST(ParseIntTest, Signed64) {
  using L = std::numeric_limits<std::int64_t>;
  const IntSyntax d = IntSyntax::kDecimal;
  const Case<std::int64_t> cases[] = {
      {"0", d, kOk, 0, 0},
      {"-0", d, kOk, 0, 0},
      {"+17", d, kOk, 17, 17},
      {"-17", d, kOk, -17, -17},
      {"007", d, kOk, 7, 7},
      {"9223372036854775807", d, kOk, L::max(), L::max()},
      {"-9223372036854775808", d, kOk, L::min(), L::min()},
      {"9223372036854775808", d, kRange, 0, L::max()},
      {"-9223372036854775809", d, kRange, 0, L::min()},
      // Past 2^64: the magnitude itself overflows.
      {"99999999999999999999999", d, kRange, 0, L::max()},
      {"-99999999999999999999999", d, kRange, 0, L::min()},
      // Not numbers, whatever their digits would give.
      {"", d, kSyntax, 0, 0},
      {"+", d, kSyntax, 0, 0},
      {"-", d, kSyntax, 0, 0},
      {"+-1", d, kSyntax, 0, 0},
      {"--1", d, kSyntax, 0, 0},
      {" 1", d, kSyntax, 0, 0},
      {"1 ", d, kSyntax, 0, 0},
      {"1\n", d, kSyntax, 0, 0},
      {"0x10", d, kSyntax, 0, 0},
      {"1e3", d, kSyntax, 0, 0},
      {"1,000", d, kSyntax, 0, 0},
      {"99999999999999999999999x", d, kSyntax, 0, 0},
      {std::string_view("1\0", 2), d, kSyntax, 0, 0},
      // Digits only: a sign is not a digit.
      {"12", IntSyntax::kDigits, kOk, 12, 12},
      {"+12", IntSyntax::kDigits, kSyntax, 0, 0},
      {"-12", IntSyntax::kDigits, kSyntax, 0, 0},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ParseIntTest, NarrowTypes) {
  const IntSyntax d = IntSyntax::kDecimal;
  using I32 = std::numeric_limits<std::int32_t>;
  // These magnitudes all fit in 64 bits, so the range errors come from Narrow: for "-2147483649"
  // the negative limit is 2147483648, one less than the magnitude.
  const Case<std::int32_t> i32[] = {
      {"2147483647", d, kOk, I32::max(), I32::max()},
      {"-2147483648", d, kOk, I32::min(), I32::min()},
      {"2147483648", d, kRange, 0, I32::max()},
      {"-2147483649", d, kRange, 0, I32::min()},
  };
  for (const auto& c : i32) Check(c);

  // For a negative text the limit of an unsigned type is 0, so "-0" passes and "-1" fails,
  // saturating to the minimum, 0.
  const Case<std::uint8_t> u8[] = {
      {"255", IntSyntax::kDigits, kOk, 255, 255},
      {"256", IntSyntax::kDigits, kRange, 0, 255},
      // A negative number for an unsigned type is out of its range.
      {"-0", d, kOk, 0, 0},
      {"-1", d, kRange, 0, 0},
  };
  for (const auto& c : u8) Check(c);

  using U64 = std::numeric_limits<std::uint64_t>;
  // The second row is 2^64, which no 64-bit magnitude can hold, so ParseMagnitude itself has to
  // report the range error.
  const Case<std::uint64_t> u64[] = {
      {"18446744073709551615", IntSyntax::kDigits, kOk, U64::max(), U64::max()},
      {"18446744073709551616", IntSyntax::kDigits, kRange, 0, U64::max()},
  };
  for (const auto& c : u64) Check(c);
}

TEST(ParseIntTest, Hex) {
  const IntSyntax h = IntSyntax::kHex;
  // "100000000" is 2^32: it reads well as a magnitude and is refused only for the 32-bit type.
  const Case<std::uint32_t> cases[] = {
      {"0100A8C0", h, kOk, 0x0100A8C0, 0x0100A8C0},
      {"ffffffff", h, kOk, 0xffffffff, 0xffffffff},
      {"100000000", h, kRange, 0, 0xffffffff},
      {"0x10", h, kSyntax, 0, 0},
      {"+10", h, kSyntax, 0, 0},
      {"-10", h, kSyntax, 0, 0},
      {"10g", h, kSyntax, 0, 0},
      {"", h, kSyntax, 0, 0},
  };
  for (const auto& c : cases) Check(c);
}

}  // namespace
}  // namespace lumor::base
