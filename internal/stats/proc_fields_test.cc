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

}  // namespace
}  // namespace lumor::stats
