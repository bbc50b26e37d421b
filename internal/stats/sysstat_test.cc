// The pure parsers of the kernel's counter files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/stats/diskstats.h"
#include "internal/stats/net_dev.h"
#include "internal/stats/proc_pid_stat.h"
#include "internal/stats/proc_stat.h"

namespace lumor::stats {
namespace {

// ---- /proc/stat ------------------------------------------------------------

TEST(ParseProcStatCPU, Cases) {
  // `ok` and `lines` separate two outcomes that are easily mixed up: text that cannot be parsed is
  // an error, while text without an aggregate line is a success with no entries. Turning the
  // latter into a failed reading is left to the caller.
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    size_t lines;        // when ok
    CpuTimes want = {};  // when lines == 1
  };
  // The aggregate line is looked for in the first line only, and "cpu" must be the whole word. At
  // least four columns are needed, missing later ones stay 0, and those past the tenth are
  // dropped. The overflow value is one more than the largest 64-bit number, so it must fail and
  // not wrap round to 0.
  const Case cases[] = {
      {.name = "ten columns",
       .input =
           "cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 2 3 4 5 6 7 8 9 10\n",
       .ok = true,
       .lines = 1,
       .want = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {.name = "old kernel, four columns",
       .input = "cpu 1 2 3 4\n",
       .ok = true,
       .lines = 1,
       .want = {1, 2, 3, 4}},
      {.name = "extra columns ignored",
       .input = "cpu 1 2 3 4 5 6 7 8 9 10 11 12\n",
       .ok = true,
       .lines = 1,
       .want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {.name = "first line not aggregate",
       .input = "cpu0 1 2 3 4\n",
       .ok = true,
       .lines = 0},
      {.name = "aggregate not first",
       .input = "intr 5\ncpu 1 2 3 4\n",
       .ok = true,
       .lines = 0},
      {.name = "empty file", .input = "", .ok = true, .lines = 0},
      {.name = "cpux prefix is not cpu",
       .input = "cpux 1 2 3 4\n",
       .ok = true,
       .lines = 0},
      {.name = "three columns",
       .input = "cpu 1 2 3\n",
       .ok = false,
       .lines = 0},
      {.name = "negative", .input = "cpu 1 -2 3 4\n", .ok = false, .lines = 0},
      {.name = "text", .input = "cpu 1 2 x 4\n", .ok = false, .lines = 0},
      {.name = "overflow",
       .input = "cpu 1 2 3 18446744073709551616\n",
       .ok = false,
       .lines = 0},
      {.name = "bare cpu", .input = "cpu\n", .ok = false, .lines = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseProcStatCPU(c.input);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (!c.ok) continue;
    // An ASSERT, because the code below takes element 0 when one line is expected.
    ASSERT_EQ(got->size(), c.lines);
    if (c.lines == 1) {
      const CpuTimes& g = (*got)[0];
      EXPECT_EQ(g.user, c.want.user);
      EXPECT_EQ(g.nice, c.want.nice);
      EXPECT_EQ(g.system, c.want.system);
      EXPECT_EQ(g.idle, c.want.idle);
      EXPECT_EQ(g.iowait, c.want.iowait);
      EXPECT_EQ(g.irq, c.want.irq);
      EXPECT_EQ(g.softirq, c.want.softirq);
      EXPECT_EQ(g.steal, c.want.steal);
      EXPECT_EQ(g.guest, c.want.guest);
      EXPECT_EQ(g.guest_nice, c.want.guest_nice);
    }
  }
}

TEST(CPUBusyPercent, Cases) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  const CpuTimes base = {100, 0, 100, 700, 100,
                         0,   0, 0,   0,   0};  // busy 200, total 1000
  struct Case {
    const char* name;
    CpuTimes after;
    double want;
  };
  // With irq 10, softirq 10 and steal 80, busy grows by 100 and the total by 200, which gives 50.
  // Linux already includes guest time in user and nice, so adding the two 500s would count it
  // twice. In the clamped case 100 over 50 would be 200 percent and is cut to 100. Iowait grows
  // the total by 500 but not busy, so the share is 0.
  const Case cases[] = {
      // busy +100 of total +400.
      {"quarter busy", {150, 0, 150, 950, 150, 0, 0, 0, 0, 0}, 25},
      // irq, softirq and steal are busy; guest columns are not counted again.
      {"irq softirq steal", {100, 0, 100, 800, 100, 10, 10, 80, 500, 500}, 50},
      {"busy not grown", {100, 0, 100, 900, 100, 0, 0, 0, 0, 0}, 0},
      {"nothing changed", base, 0},
      // busy +100 while idle fell by 100: total unchanged.
      {"total not grown", {200, 0, 100, 600, 100, 0, 0, 0, 0, 0}, 100},
      // busy +100 while the total grew by only 50.
      {"clamped", {200, 0, 100, 650, 100, 0, 0, 0, 0, 0}, 100},
      {"iowait is idle", {100, 0, 100, 700, 600, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No tick rate is passed, so the default applies. It scales both differences alike, and these
    // counters are small enough that the rounding does not show.
    auto got = CPUBusyPercent({base}, {c.after});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_DOUBLE_EQ((*got)[0], c.want);
  }
}

// The share is taken from CPU times in seconds as 64-bit floats, not from
// integer ticks: with counters this large the two differ from the eighth
// significant digit on (ticks give 97.36842105263158).
TEST(CPUBusyPercent, FromSecondsAsFloats) {
  struct Case {
    const char* name;
    CpuTimes before, after;
    // Given explicitly so that the rounding, and with it the last digits of the expected value, is
    // the same on every machine.
    double ticks_per_second;
    double want;
  };
  // Busy grows by 1000 + 100 + 10 = 1110 ticks and idle by 30, so whole ticks give 1110 / 1140.
  // Dividing counters of this size by 100 first loses low bits, and subtracting the nearly equal
  // results brings the loss up to where it can be seen.
  const Case cases[] = {
      {"large counters, 100 Hz",
       {123456789, 2345, 345678, 987654321, 12345, 0, 6789, 0, 0, 0},
       {123457789, 2345, 345778, 987654351, 12345, 0, 6799, 0, 0, 0},
       100,
       97.36842106209099},
      {"small counters agree with ticks",
       {100, 0, 100, 700, 100, 0, 0, 0, 0, 0},
       {150, 0, 150, 950, 150, 0, 0, 0, 0, 0},
       100,
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CPUBusyPercent({c.before}, {c.after}, c.ticks_per_second);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    // The comparison allows only a few units in the last place, so a change to integer arithmetic
    // would fail the first case.
    EXPECT_DOUBLE_EQ((*got)[0], c.want);
  }
}

TEST(CPUBusyPercent, LineCounts) {
  const CpuTimes t = {1, 2, 3, 4};
  // Lines are compared pairwise, so a sample with a different number of lines has no partner and
  // the call fails, whichever side is shorter.
  EXPECT_FALSE(CPUBusyPercent({t}, {}).has_value());
  EXPECT_FALSE(CPUBusyPercent({}, {t}).has_value());
  // Equal counts of zero are accepted and give an empty list. A caller must therefore check for
  // entries before it takes the first one.
  auto none = CPUBusyPercent({}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// ---- /proc/diskstats
// ---------------------------------------------------------

TEST(ParseDiskStats, Cases) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    std::map<std::string, DiskCounters> want;
  };
  // A row needs 14 fields, and a shorter one is skipped before its numbers are looked at, so "x y"
  // does no harm there; in a full row a bad counter fails the whole input. The zero test covers
  // fields 4 to 14 only: loop0 is dropped despite its later 5 6 7, while ram0 stays for the 7 in
  // field 13 although it moved no bytes. Sectors count 512 bytes, so 2 and 4 become 1024 and 2048.
  const Case cases[] = {
      {.name = "disk and partition both counted",
       .input = "   8       0 sda 100 0 2000 0 50 0 1000 0 0 0 0 0 0 0 0 0 0\n"
                "   8       1 sda1 90 0 1800 0 40 0 800 0 0 0 0\n",
       .ok = true,
       .want = {{"sda", {2000 * 512, 1000 * 512}},
                {"sda1", {1800 * 512, 800 * 512}}}},
      {.name = "eleven zero counters skipped",
       .input = "   7       0 loop0 0 0 0 0 0 0 0 0 0 0 0 5 6 7\n"
                "   8       0 sda 1 0 2 0 0 0 0 0 0 0 0\n",
       .ok = true,
       .want = {{"sda", {1024, 0}}}},
      {.name = "a non-zero counter other than sectors keeps the row",
       .input = "   1       0 ram0 0 0 0 0 0 0 0 0 0 7 0\n",
       .ok = true,
       .want = {{"ram0", {0, 0}}}},
      {.name = "short row skipped even if malformed",
       .input = "   8       0 sdz x y\n"
                "   8       0 sda 1 0 2 0 0 0 4 0 0 0 0\n",
       .ok = true,
       .want = {{"sda", {1024, 2048}}}},
      {.name = "empty", .input = "", .ok = true, .want = {}},
      {.name = "non-numeric counter fails",
       .input = "   8       0 sda 1 0 2 0 0 0 4 0 0 0 0\n"
                "   8      16 sdb 1 0 two 0 0 0 4 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "negative counter fails",
       .input = "   8       0 sda 1 0 2 0 0 0 4 0 0 0 -1\n",
       .ok = false,
       .want = {}},
      {.name = "fields past 14 are not counters",
       .input = "   8       0 sda 1 0 2 0 0 0 4 0 0 0 0 junk\n",
       .ok = true,
       .want = {{"sda", {1024, 2048}}}},
      // Rows off the kernel's own form (single spaces, short numbers) take
      // the field-by-field path and must read the same.
      {.name = "tabs, runs of spaces and a carriage return",
       .input = "8\t0\tsda\t1  0 2\t0 0 0 4 0 0 0 0\r\n",
       .ok = true,
       .want = {{"sda", {1024, 2048}}}},
      {.name = "a counter of 20 digits within 64 bits",
       .input = "   8       0 sda 1 0 1099511627776 0 0 0 "
                "00000000000000000004 0 0 0 0\n",
       .ok = true,
       .want = {{"sda", {1099511627776ull * 512, 2048}}}},
      {.name = "a counter beyond 64 bits fails",
       .input = "   8       0 sda 1 0 2 0 0 0 18446744073709551616 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "a sign fails on the kernel's form too",
       .input = "   8       0 sda 1 0 +2 0 0 0 4 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "ten counters are a short row",
       .input = "   8       0 sda 1 0 2 0 0 0 4 0 0 0\n",
       .ok = true,
       .want = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseDiskStats(c.input);
    ASSERT_EQ(parsed.has_value(), c.ok)
        << (parsed ? "" : parsed.error().message());
    if (!c.ok) continue;
    // Collected under the names, so the comparison below does not depend on the order of the rows.
    std::map<std::string, DiskCounters> got;
    for (const DiskReading::Device d : *parsed)
      got[std::string(d.name)] = d.counters;
    ASSERT_EQ(got.size(), c.want.size());
    // Checked besides the map, because two entries with the same name would fall together in the
    // map and go unnoticed.
    ASSERT_EQ(parsed->size(), c.want.size());
    for (const auto& [name, w] : c.want) {
      ASSERT_TRUE(got.count(name)) << name;
      EXPECT_EQ(got.at(name).read_bytes, w.read_bytes) << name;
      EXPECT_EQ(got.at(name).write_bytes, w.write_bytes) << name;
    }
  }
}

// Readings of many devices span several blocks; each is made into a reading
// that held another one before, as the spare reading is.
TEST(DiskReading, EveryDeviceInOrderThroughBlocksAndClears) {
  using Devices = std::vector<std::pair<std::string, DiskCounters>>;
  // Gives device i a read count that rises and a write count that falls with i. No two devices
  // share a pair, so an entry read from the wrong place shows up in the counters as well.
  auto numbered = [](std::size_t n, auto name_of) {
    Devices d;
    for (std::size_t i = 0; i < n; ++i)
      d.push_back({name_of(i), {i * 512, (n - i) * 1024}});
    return d;
  };
  Devices with_long =
      numbered(3000, [](std::size_t i) { return "dm-" + std::to_string(i); });
  // This goes in before the name at the front, which then pushes it from index 1500 to 1501.
  // Ordinary devices stand on both sides of it, so going into and out of an oversized entry are
  // both tried.
  with_long.insert(with_long.begin() + 1500, {std::string(40000, 'x'), {1, 2}});
  with_long.insert(with_long.begin(), {std::string(20000, 'y'), {3, 4}});
  // The order of this list matters, since one reading object goes through all of it. Five devices
  // follow 2000, and one follows none, so anything left over from a fuller reading would come to
  // light.
  const struct {
    const char* name;
    Devices devices;
  } readings[] = {
      {"names of 1 to 40 bytes, at every offset of a block",
       numbered(2000,
                [](std::size_t i) {
                  // Lengths repeat every 40 devices and letters every 26, so the same name returns
                  // after 520. As all 2000 must be counted, this also shows that adding a known
                  // name does not merge the entries.
                  return std::string(1 + i % 40,
                                     static_cast<char>('a' + i % 26));
                })},
      {"fewer devices than before",
       numbered(5,
                [](std::size_t i) {
                  return "sd" + std::string(1, static_cast<char>('a' + i));
                })},
      // Counters of one byte each and names of 13: 16 bytes a device.
      {"devices that fill their blocks to the byte",
       [] {
         Devices d;
         // At 16 bytes each, 1024 devices take 16,384 bytes, and the last one goes past that.
         for (int i = 0; i < 1025; ++i) {
           std::string n = "nvme" + std::to_string(i);
           // Pads each name to 13 characters. The longest, "nvme1024", has 8, so the unsigned
           // subtraction cannot go below zero.
           d.push_back({n + std::string(13 - n.size(), 'p'), {1, 2}});
         }
         return d;
       }()},
      {"counters of every size",
       [] {
         Devices d;
         // 127 and 128 lie on either side of seven bits, 16383 and 16384 on either side of
         // fourteen, and the last value has all 64 bits set. Each is paired with each, as reads
         // and as writes, which makes 64 devices.
         const std::uint64_t values[] = {0,
                                         127,
                                         128,
                                         16383,
                                         16384,
                                         std::uint64_t{1} << 32,
                                         std::uint64_t{1} << 63,
                                         ~std::uint64_t{0}};
         for (std::uint64_t r : values)
           for (std::uint64_t w : values)
             d.push_back({"sd" + std::to_string(d.size()), {r, w}});
         return d;
       }()},
      {"names longer than a block, first and in the middle", with_long},
      {"none", {}},
      {"one", numbered(1, [](std::size_t) { return std::string("sda"); })},
  };
  // Declared outside the loop on purpose: each round must work on an object that has already been
  // filled and cleared.
  DiskReading r;
  for (const auto& reading : readings) {
    SCOPED_TRACE(reading.name);
    r.clear();
    for (const auto& [name, c] : reading.devices) r.add(name, c);
    ASSERT_EQ(r.size(), reading.devices.size());
    EXPECT_EQ(r.empty(), reading.devices.empty());
    std::size_t i = 0;
    for (const DiskReading::Device d : r) {
      // Stops the test if the iteration yields more devices than were added; the next line would
      // otherwise index past the end of the expected list.
      ASSERT_LT(i, reading.devices.size());
      const auto& [name, c] = reading.devices[i];
      ASSERT_EQ(d.name, name) << "device " << i;
      EXPECT_EQ(d.counters.read_bytes, c.read_bytes) << "device " << i;
      EXPECT_EQ(d.counters.write_bytes, c.write_bytes) << "device " << i;
      ++i;
    }
    // The opposite case: an iteration that ends early passes every check inside the loop and is
    // caught here.
    EXPECT_EQ(i, reading.devices.size());
  }
}

// ---- /proc/net/dev
// -------------------------------------------------------------

constexpr const char* kNetDevHeader =
    "Inter-|   Receive                                                |  "
    "Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes   "
    " packets errs "
    "drop fifo colls carrier compressed\n";

TEST(ParseNetDev, Cases) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    NetReading want;
  };
  // The name ends at the last colon, so "odd:name" keeps its first one. Lines with no colon or an
  // empty name are skipped, but once a line has a name its counters must hold: nine are required,
  // since the sent bytes are the ninth, and a bad one fails the input even in a column that is not
  // used. When a name comes twice the later line wins, so the result has one entry with 3 and 4.
  const Case cases[] = {
      {.name = "two interfaces",
       .body = "    lo:    1000      10    0    0    0     0          0        "
               " 0     1000      10    0 "
               "   0    0     0       0          0\n"
               "  eth0: 5000 50 0 0 0 0 0 0 7000 70 0 0 0 0 0 0\n",
       .ok = true,
       .want = {{"lo", {1000, 1000}}, {"eth0", {5000, 7000}}}},
      {.name = "no space after the colon",
       .body = "eth0:123 1 0 0 0 0 0 0 456 1 0 0 0 0 0 0\n",
       .ok = true,
       .want = {{"eth0", {123, 456}}}},
      {.name = "split at the last colon",
       .body = "odd:name: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n",
       .ok = true,
       .want = {{"odd:name", {1, 2}}}},
      {.name = "no colon and empty name skipped",
       .body = "garbage line\n   : 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n"
               "wlan0: 9 0 0 0 0 0 0 0 8 0 0 0 0 0 0 0\n",
       .ok = true,
       .want = {{"wlan0", {9, 8}}}},
      {.name = "headers only", .body = "", .ok = true, .want = {}},
      {.name = "non-numeric counter fails",
       .body = "eth0: 1 0 0 0 0 0 0 0 x 0 0 0 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "non-numeric unused counter fails too",
       .body = "eth0: 1 0 0 zz 0 0 0 0 2 0 0 0 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "too few counters fails",
       .body = "eth0: 1 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "eight counters fail, nine are enough",
       .body = "eth0: 1 0 0 0 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "nine counters",
       .body = "eth0: 1 0 0 0 0 0 0 0 2\n",
       .ok = true,
       .want = {{"eth0", {1, 2}}}},
      // Lines off the kernel's own form (single digits and spaces) take the
      // field-by-field path and must read the same.
      {.name = "tabs and a carriage return",
       .body = "eth0:\t5\t0 0 0 0 0 0 0\t7 0 0 0 0 0 0 0\r\n",
       .ok = true,
       .want = {{"eth0", {5, 7}}}},
      {.name = "the largest counter, 20 digits",
       .body = "eth0: 18446744073709551615 0 0 0 0 0 0 0 "
               "1234567890123456789 0 0 0 0 0 0 0\n",
       .ok = true,
       .want = {{"eth0", {18446744073709551615ull, 1234567890123456789ull}}}},
      {.name = "a counter beyond 64 bits fails",
       .body = "eth0: 18446744073709551616 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "a negative counter fails",
       .body = "eth0: 1 0 0 0 0 0 0 0 -2 0 0 0 0 0 0 0\n",
       .ok = false,
       .want = {}},
      {.name = "a name listed twice keeps its last line",
       .body = "eth0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n"
               "eth0: 3 0 0 0 0 0 0 0 4 0 0 0 0 0 0 0\n",
       .ok = true,
       .want = {{"eth0", {3, 4}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two header lines are put in front of each body, because the parser passes over the first
    // two lines whatever they hold.
    auto got = ParseNetDev(std::string(kNetDevHeader) + c.body);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (!c.ok) continue;
    ASSERT_EQ(got->size(), c.want.size());
    for (const auto& [name, w] : c.want) {
      // An ASSERT, since at() would throw for a name that is missing.
      ASSERT_TRUE(got->count(name)) << name;
      EXPECT_EQ(got->at(name).bytes_recv, w.bytes_recv) << name;
      EXPECT_EQ(got->at(name).bytes_sent, w.bytes_sent) << name;
    }
  }
}

TEST(ParseNetDev, HeaderLinesNeverCount) {
  // Interface-looking first two lines are still headers.
  auto got = ParseNetDev(
      "eth0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n"
      "eth1: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n");
  ASSERT_TRUE(got.has_value());
  // Both lines would be valid interface lines further down. The result is empty because they are
  // dropped by their position and not by what they look like.
  EXPECT_TRUE(got->empty());
}

// ---- /proc/<pid>/stat
// ------------------------------------------------------------

// Fields 3 to 52 of a stat line; field 14 = 250, 15 = 50, 42 = 100.
std::string StatTail(const std::string& f42 = "100", bool with_42 = true) {
  // The command name is left to the caller, so the cases can vary the awkward part of the line
  // while the fields after it stay the same. With `with_42` false the text ends at field 41, where
  // the delay column does not exist.
  std::string s =
      "S 1 1 1 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 500 1000 200 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0";  // to field 41
  if (with_42) s += " " + f42 + " 0 0 0 0 0 0 0 0 0 0";
  return s;
}

TEST(ParseProcPidStat, Cases) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    ProcessCpu want = {};
  };
  // At 100 ticks per second, 250, 50 and 100 become 2.5, 0.5 and 1.0 seconds. Fields are counted
  // from the last closing parenthesis: cutting "(x) S 9 9 ..." at the first one would take the 9s
  // for CPU times. User and system time are required, while a missing or unreadable field 42
  // merely gives a delay of 0.
  const Case cases[] = {
      {.name = "plain",
       .input = "42 (metricstest) " + StatTail() + "\n",
       .ok = true,
       .want = {2.5, 0.5, 1.0}},
      {.name = "command with spaces and parentheses",
       .input = "42 (a) b (c) d) " + StatTail() + "\n",
       .ok = true,
       .want = {2.5, 0.5, 1.0}},
      {.name = "command that looks like fields",
       .input = "42 (x) S 9 9 9 9 9 9 9 9 9 9 9 9 9) " + StatTail() + "\n",
       .ok = true,
       .want = {2.5, 0.5, 1.0}},
      {.name = "no field 42",
       .input = "42 (m) " + StatTail("", false),
       .ok = true,
       .want = {2.5, 0.5, 0}},
      {.name = "field 42 garbage",
       .input = "42 (m) " + StatTail("-3"),
       .ok = true,
       .want = {2.5, 0.5, 0}},
      {.name = "no closing parenthesis",
       .input = "42 (m " + StatTail(),
       .ok = false},
      {.name = "empty", .input = "", .ok = false},
      {.name = "stops before field 15",
       .input = "42 (m) S 1 1 1 0 -1 4 1 0 0 0 250",
       .ok = false},
      {.name = "user time not a number",
       .input = "42 (m) S 1 1 1 0 -1 4 1 0 0 0 x 50 0 0",
       .ok = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseProcPidStat(c.input, 100);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(got->user, c.want.user);
    EXPECT_DOUBLE_EQ(got->system, c.want.system);
    EXPECT_DOUBLE_EQ(got->iowait, c.want.iowait);
  }
}

TEST(ParseProcPidStat, DividesByTheClockTickRate) {
  auto got = ParseProcPidStat("1 (m) " + StatTail(), 250);
  ASSERT_TRUE(got.has_value());
  // 400 ticks at 250 per second are 1.6 seconds, so the rate passed in is used and not a fixed
  // 100.
  EXPECT_DOUBLE_EQ(got->Total(), (250 + 50 + 100) / 250.0);
  // A rate of zero is refused with an error, as dividing by it would give infinite seconds.
  EXPECT_FALSE(ParseProcPidStat("1 (m) " + StatTail(), 0).has_value());
}

}  // namespace
}  // namespace lumor::stats
