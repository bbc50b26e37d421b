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
  struct Case {
    std::string text;
    int want;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"0", 1},
      {" 1 22 333", 3},
      // Fields on both sides of each eight-byte boundary.
      {"1234567 1234567 1234567 1", 4},
      {"       1       2", 2},
      {"1234 123456 1 12", 4},
      // Numbers filling an eight-byte word are left to the caller, wherever
      // they stand; shorter ones across a boundary are not.
      {"12345678", -1},
      {"1 12345678", 2},  // the number spans two words
      {"1234567 12345678", -1},
      {"1       123456789012345", -1},
      {"1234567 1234567 12345678901234567890", -1},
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

// Any number the fast check lets through is a valid counter: no run of
// digits it accepts is longer than 14, at every place in the word.
TEST(CountPlainCountersTest, AcceptsNoNumberOfFifteenDigits) {
  for (std::size_t pad = 0; pad < 8; ++pad) {
    for (std::size_t digits = 1; digits <= 24; ++digits) {
      const std::string text = std::string(pad, ' ') + std::string(digits, '9');
      const int got = CountPlainCounters(text);
      if (digits > 14) {
        EXPECT_EQ(got, -1) << pad << " " << digits;
      } else if (digits < 8) {
        EXPECT_EQ(got, 1) << pad << " " << digits;
      }
    }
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

// The same at every place of a longer text: each whole word and the last,
// shorter one.
TEST(CountPlainCountersTest, EveryByteAtEveryPlace) {
  const std::string counters = "1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9 1 2 3";
  // Lengths that leave each size of last word.
  for (std::size_t size = 33; size <= 41; ++size) {
    const std::string base = counters.substr(0, size);
    for (int b = 0; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      for (std::size_t at = 0; at < base.size(); ++at) {
        std::string text = base;
        text[at] = ch;
        const bool plain = (ch >= '0' && ch <= '9') || ch == ' ';
        const int want =
            plain ? static_cast<int>(SplitFields(text).size()) : -1;
        EXPECT_EQ(CountPlainCounters(text), want)
            << size << ": " << b << " at " << at;
      }
    }
  }
}

// Long texts: fields counted the same on both sides of each run of words
// counted together, and a field start at the same place of every word (each
// byte's count grows by one a word) not lost to an overflow however long the
// text.
TEST(CountPlainCountersTest, LongTexts) {
  for (const std::string unit : {"1 ", "1234567 ", "12 345 ", " 9"}) {
    for (std::size_t repeat = 1; repeat <= 300; ++repeat) {
      std::string text;
      for (std::size_t i = 0; i < repeat; ++i) text += unit;
      EXPECT_EQ(CountPlainCounters(text),
                static_cast<int>(SplitFields(text).size()))
          << unit << " x " << repeat;
    }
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
