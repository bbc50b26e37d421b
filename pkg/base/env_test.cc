/*
 * Checks LookupEnv against the real environment of the process. setenv and unsetenv change state
 * shared by the whole process, so the test removes its variables at the end.
 */
#include "pkg/base/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace lumor::base {
namespace {

TEST(LookupEnvTest, EmptyCountsAsUnset) {
  constexpr char kName[] = "LUMOR_ENV_LOOKUP_TEST";
  const struct {
    const char* name;
    const char* value;  // nullptr: unset
    std::optional<std::string> want;
  } cases[] = {
      {"unset", nullptr, std::nullopt},
      {"empty", "", std::nullopt},
      {"blank is a value", " ", " "},
      {"value", "PROD", "PROD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value == nullptr) {
      ASSERT_EQ(unsetenv(kName), 0);
    } else {
      ASSERT_EQ(setenv(kName, c.value, 1), 0);
    }
    EXPECT_EQ(LookupEnv(kName), c.want);
  }
  unsetenv(kName);
  // A name that getenv could only see cut short names nothing.
  ASSERT_EQ(setenv("LUMOR_ENV_LOOKUP", "cut", 1), 0);
  // The explicit length carries the view past the embedded NUL; built from the pointer alone, it
  // would end there and find "cut".
  EXPECT_EQ(LookupEnv(std::string_view("LUMOR_ENV_LOOKUP\0_TEST", 23)),
            std::nullopt);
  unsetenv("LUMOR_ENV_LOOKUP");
}

}  // namespace
}  // namespace lumor::base
