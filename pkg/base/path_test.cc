#include "pkg/base/path.h"

#include <gtest/gtest.h>

namespace lumor::base {
namespace {

TEST(PathCleanTest, Table) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"a//b///c/", "a/b/c"},
      {"/./a/./b/.", "/a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a/../b", "../../b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/..", "."},
      {"//opt//agent/", "/opt/agent"},
      // Elements that only start like "." and "..", and ".." climbing over
      // what was written before it.
      {"...", "..."},
      {"..a/.b/../c.", "..a/c."},
      {"a/b/../../../c", "../c"},
      {"../..", "../.."},
      {"./", "."},
      {"/a/../../b/./c/..", "/b"},
      {"x/../../y/../z", "../z"},
      {"abc/def/../..", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathClean(c.in), c.want);
  }
}

TEST(PathJoinTest, Table) {
  struct Case {
    std::initializer_list<std::string_view> elems;
    std::string_view want;
  };
  // Cleaning comes after joining, so the ".." in "../c" removes the b of the element before it.
  const Case cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"a", "", "b"}, "a/b"},
      {{"/opt/agent/", "dist", "bin", "linux", "arm"},
       "/opt/agent/dist/bin/linux/arm"},
      {{"/opt/agent", "", "mtr"}, "/opt/agent/mtr"},
      {{"", "/x"}, "/x"},
      {{"/a/b", "../c"}, "/a/c"},
      {{"rel", "./x/"}, "rel/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathJoin(c.elems), c.want);
  }
}

TEST(PathDirTest, Table) {
  struct Case {
    std::string_view in, want;
  };
  // After a trailing slash the last element is empty, so "/opt/agent/" loses only the slash.
  const Case cases[] = {
      {"/opt/agent/bin/metricstest", "/opt/agent/bin"},
      {"/metricstest", "/"},
      {"metricstest", "."},
      {"", "."},
      {"/opt//agent/./bin/x", "/opt/agent/bin"},
      {"/opt/agent/", "/opt/agent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathDir(c.in), c.want);
  }
}

}  // namespace
}  // namespace lumor::base
