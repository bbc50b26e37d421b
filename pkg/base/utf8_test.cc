/*
 * Checks code point counts over a table of valid and malformed strings, and the platform names and
 * word size for the build target.
 */
#include "pkg/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/base/platform.h"
#include "pkg/base/value.h"

namespace lumor::base {
namespace {

TEST(CodePointCountTest, Table) {
  struct Case {
    const char* name;
    std::string in;
    size_t want;
  };
  // In the cut case, E2 fails for want of a third byte and 80 then fails as a stray, so 2 + 1 + 1
  // = 4.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "METRIC", 6},
      {"em dash is one", "WiFi \xe2\x80\x94 SSID", 11},
      {"four-byte is one", "\xf0\x9f\x98\x80!", 2},
      {"cut inside a sequence: each byte counts", "ab\xe2\x80", 4},
      {"stray continuation bytes", "\x80\x80", 2},
      {"overlong form: each byte counts", "\xc0\xaf", 2},
      {"surrogate: each byte counts", "\xed\xa0\x80", 3},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, as EXPECT_EQ lets the loop go on.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodePointCount(c.in), c.want);
  }
}

TEST(PlatformTest, NamesOfTheBuildTarget) {
  // On other architectures this is the only check compiled.
  EXPECT_STREQ(kOSName, "linux");
#if defined(__arm__) && !defined(__aarch64__)
  EXPECT_STREQ(kArchName, "arm");
  EXPECT_EQ(sizeof(Word), 4u);  // the native word is 32 bits there
#elif defined(__x86_64__)
  EXPECT_STREQ(kArchName, "amd64");
  EXPECT_EQ(sizeof(Word), 8u);
#endif
}

}  // namespace
}  // namespace lumor::base
