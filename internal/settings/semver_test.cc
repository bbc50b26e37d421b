/*
 * Checks IsSemver against lists of valid and invalid texts, and CompareSemver against a table of
 * pairs. Each pair is compared in both directions, so a table row needs only one order. Failure
 * output names the text or pair concerned.
 */
#include "internal/settings/semver.h"

#include <gtest/gtest.h>

namespace lumor::settings {
namespace {

TEST(SemverTest, Validity) {
  for (std::string_view v :
       {"0", "40", "40.1", "40.0.1", "1.2.3-rc.1", "1.2.3-0.alpha",
        "1.2.3+build.7", "1.2.3-rc.1+b", "123456789012345678901234567890"}) {
    EXPECT_TRUE(IsSemver(v)) << v;
  }
  // Suffixes after fewer than three numbers, blanks or quotes around a number, and empty
  // identifiers must fail.
  for (std::string_view v :
       {"", "v40", "040", "40.01", "40.", ".40", "40-rc1", "40.1-rc1",
        "1.2.3.4", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "rawhide",
        " 40", "40 ", "\"40\""}) {
    EXPECT_FALSE(IsSemver(v)) << v;
  }
}

TEST(SemverTest, Compare) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  const Case cases[] = {
      {"39", "40", -1},
      {"40", "40", 0},
      {"40.0.0", "40", 0},
      {"41", "40", 1},
      {"40.1", "40", 1},
      {"39.99.99", "40", -1},
      {"100", "40", 1},  // numeric, not text, order
      {"9", "40", -1},
      {"40.0.0-rc.1", "40", -1},  // a pre-release is lower
      {"40.0.0+b.1", "40", 0},    // build metadata is ignored
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta", 1},
      {"rawhide", "40", -1},  // invalid is lower than any valid version
      {"", "0", -1},
      {"040", "40", -1},
      {"x", "y", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(CompareSemver(c.a, c.b), c.want);
    // Swapping the arguments must negate the result; a wanted 0 stays 0, as with "x" and "y".
    EXPECT_EQ(CompareSemver(c.b, c.a), -c.want);
  }
}

}  // namespace
}  // namespace lumor::settings
