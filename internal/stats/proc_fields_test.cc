#include "internal/stats/proc_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumor::stats {
namespace {

TEST(SplitFieldsTest, RunsOfAsciiWhiteSpaceSeparateFields) {
  struct Case {
    std::string_view line;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"", {}},
      {" \t\v\f\r\n", {}},
      {"eth0", {"eth0"}},
      // /proc/net/route pads with tabs, /proc/net/arp and /proc/stat with
      // runs of spaces; a line may keep its carriage return.
      {"eth0\t00000000\t0100A8C0\t0003",
       {"eth0", "00000000", "0100A8C0", "0003"}},
      {"cpu  10 20   30\r", {"cpu", "10", "20", "30"}},
      {"  nameserver\v10.0.0.1\f# x ", {"nameserver", "10.0.0.1", "#", "x"}},
      // Bytes that are not ASCII white space stay inside a field.
      {"a\x85"
       "b\xa0"
       "c d",
       {"a\x85"
        "b\xa0"
        "c",
        "d"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitFields(c.line), c.fields)
        << testing::PrintToString(std::string(c.line));
  }
}

TEST(CountPlainCountersTest, OnlyDigitsBetweenSpaces) {
  const std::string nineteen(19, '9');
  const std::string twenty = "1" + std::string(19, '0');
  struct Case {
    std::string text;
    int want;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"0", 1},
      {" 1 22 333", 3},
      // Fields on both sides of each eight-byte boundary.
      {"1234567 12345678 123456789 1", 4},
      {"       1       2", 2},
      {nineteen, 1},
      {" " + nineteen + " 1", 2},
      {"1234567" + nineteen, -1},  // 26 digits across words
      {twenty, -1},                // may or may not fit: read field by field
      {" 1 " + twenty, -1},
      {"1\t2", -1},
      {"1 2\r", -1},
      {"1 -2", -1},
      {"1 +2", -1},
      {"1 x", -1},
      {"1 2:3", -1},
      {std::string("1 \0 2", 5), -1},
      {"1 \xb1", -1},  // '1' with the high bit set
      {"1 \xa0", -1},  // ' ' with the high bit set
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountPlainCounters(c.text), c.want)
        << testing::PrintToString(c.text);
  }
}

TEST(CountPlainCountersTest, EveryDigitAndNoOtherByte) {
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    const bool digit = ch >= '0' && ch <= '9';
    std::string text = "12 " + std::string(1, ch) + " 3";
    EXPECT_EQ(CountPlainCounters(text), digit ? 3 : ch == ' ' ? 2 : -1) << b;
  }
}

TEST(NextPlainCounterTest, TakesFieldsInOrder) {
  std::string_view s = "  12 0 18446744073709551615";
  EXPECT_EQ(NextPlainCounter(s), 12u);
  EXPECT_EQ(NextPlainCounter(s), 0u);
  EXPECT_EQ(NextPlainCounter(s), 18446744073709551615u);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace lumor::stats
