/*
 * Runs ParseMeminfo on texts held in memory and ReadMeminfo on directory trees that stand in for
 * the file system root. The table compares both figures in bytes for texts that parse, and checks
 * only the failure for texts that do not. A separate test looks at the wording of the error. The
 * reader tests cover an ordinary file, one whose terms exceed the total, and one that cannot be
 * read.
 */
#include "internal/stats/meminfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lumor::stats {
namespace {

// The texts count in KiB and the parser returns bytes, so expected figures are scaled by this.
constexpr std::uint64_t KiB = 1024;

// The figures are compared only when ok is true, so a failing row leaves them out. A successful
// row without them expects 0 for both.
struct Case {
  const char* name;
  std::string text;
  bool ok;
  std::uint64_t total = 0;
  std::uint64_t used = 0;
};

TEST(ParseMeminfoTest, Table) {
  // The first row works out as 1000 - 200 - 100 - 300 - 50 = 350 KiB, which is 358400 bytes. The
  // two huge values sit on either side of the limit: 18014398509481983 is 2^54 - 1, the largest
  // count whose bytes fit in 64 bits, and one more must fail. Two terms of the accepted size would
  // overflow if they were summed before being subtracted.
  const Case cases[] = {
      {.name = "the documented example",
       .text = "MemTotal: 1000 kB\nMemFree: 200 kB\nBuffers: 100 kB\nCached: "
               "300 kB\n"
               "SReclaimable: 50 kB\n",
       .ok = true,
       .total = 1024000,
       .used = 358400},
      {.name = "kernel column layout, unrelated keys ignored",
       .text = "MemTotal:         949448 kB\nMemFree:          412380 kB\n"
               "MemAvailable:     751320 kB\nBuffers:           31544 kB\n"
               "Cached:           296764 kB\nSwapCached:            0 kB\n"
               "SReclaimable:      33912 kB\nHugePages_Total:       0\n",
       .ok = true,
       .total = 949448 * KiB,
       .used = (949448 - 412380 - 31544 - 296764 - 33912) * KiB},
      {.name = "free + buffers + cached above total stops at 0",
       .text = "MemTotal: 1000 kB\nMemFree: 600 kB\nBuffers: 100 kB\nCached: "
               "300 kB\n"
               "SReclaimable: 50 kB\n",
       .ok = true,
       .total = 1000 * KiB,
       .used = 0},
      {.name = "exactly the total gives 0",
       .text = "MemTotal: 1000 kB\nMemFree: 1000 kB\n",
       .ok = true,
       .total = 1000 * KiB,
       .used = 0},
      {.name = "terms whose sum overflows 64 bits",
       .text = "MemTotal: 1000 kB\nMemFree: 18014398509481983 kB\n"
               "Cached: 18014398509481983 kB\n",
       .ok = true,
       .total = 1000 * KiB,
       .used = 0},
      {.name = "empty text", .text = "", .ok = true},
      {.name = "missing keys count as zero",
       .text = "MemTotal: 64 kB\n",
       .ok = true,
       .total = 64 * KiB,
       .used = 64 * KiB},
      {.name = "without unit, CRLF and no final newline",
       .text = "MemTotal:\t2048\r\nMemFree: 1024 kB",
       .ok = true,
       .total = 2048 * KiB,
       .used = 1024 * KiB},
      {.name = "a later line of the same key wins",
       .text = "MemTotal: 10 kB\nMemTotal: 20 kB\n",
       .ok = true,
       .total = 20 * KiB,
       .used = 20 * KiB},
      {.name = "line with two colons skipped",
       .text = "MemTotal: 100 kB\nMemFree: 5: kB\n",
       .ok = true,
       .total = 100 * KiB,
       .used = 100 * KiB},
      {.name = "line without colon skipped",
       .text = "MemTotal 100 kB\nMemFree: 5 kB\n",
       .ok = true,
       .total = 0,
       .used = 0},
      {.name = "unparsable value of an unused key ignored",
       .text = "MemTotal: 100 kB\nDirectMap4k: lots\n",
       .ok = true,
       .total = 100 * KiB,
       .used = 100 * KiB},
      {.name = "unparsable total fails",
       .text = "MemTotal: lots kB\n",
       .ok = false},
      {.name = "negative value fails",
       .text = "MemTotal: 100 kB\nBuffers: -5 kB\n",
       .ok = false},
      {.name = "plus sign fails", .text = "MemTotal: +100 kB\n", .ok = false},
      {.name = "empty value fails", .text = "SReclaimable:\n", .ok = false},
      {.name = "other unit fails", .text = "Cached: 100 MB\n", .ok = false},
      {.name = "value beyond 64 bits fails",
       .text = "MemTotal: 99999999999999999999 kB\n",
       .ok = false},
      {.name = "bytes beyond 64 bits fail",
       .text = "MemTotal: 18014398509481984 kB\n",
       .ok = false},
  };
  for (const auto& c : cases) {
    // The rows share the same assertion lines, so a failure needs the row's name to be traced to
    // its text.
    SCOPED_TRACE(c.name);
    auto got = ParseMeminfo(c.text);
    // ASSERT leaves the whole test, so the rows after a wrong outcome are not run. The message is
    // read only from a failed result, since a row may also succeed unexpectedly.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (!c.ok) continue;
    EXPECT_EQ(got->total, c.total);
    EXPECT_EQ(got->used, c.used);
  }
}

TEST(ParseMeminfoTest, ErrorNamesKeyAndValue) {
  // Dropping " kB" leaves "12x", which is not all digits.
  auto got = ParseMeminfo("MemFree: 12x kB\n");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("MemFree"), std::string::npos);
  EXPECT_NE(got.error().message().find("12x"), std::string::npos);
}

// The tree directory plays the part of "/", so its file is expected at proc/meminfo below it.
// TESTDATA_DIR has to be defined by the build.
base::Root FixtureRoot(const std::string& tree) {
  return base::Root(std::string(TESTDATA_DIR) + "/meminfo/" + tree);
}

TEST(ReadMemoryTest, ReadsUnderRoot) {
  auto m = ReadMeminfo(FixtureRoot("device"));
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->total, 972234752u);  // 949448 kB
  EXPECT_EQ(m->used,
            174848u * KiB);  // 949448 - 412380 - 31544 - (296764 + 33912)
}

// The total is 256 MiB, and wrapped subtraction would give a figure near 2^64 instead of 0.
TEST(ReadMemoryTest, UsedNeverWrapsOnOvercommittedFigures) {
  auto m = ReadMeminfo(FixtureRoot("wrapped"));
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->total, 262144u * KiB);
  EXPECT_EQ(m->used, 0u);
}

// Success is the point here: callers get zeros, not an error.
TEST(ReadMemoryTest, MissingFileIsAnAllZeroReading) {
  auto m = ReadMeminfo(FixtureRoot("absent"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->total, 0u);
  EXPECT_EQ(m->used, 0u);
}

}  // namespace
}  // namespace lumor::stats
