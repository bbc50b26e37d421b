/*
 * Wraps a system error and checks that text, identity and errno of the cause survive.
 */
#include "pkg/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumor::base {
namespace {

TEST(ErrorTest, WrapKeepsCauseTestable) {
  Error cause = Error::FromErrno(ENETUNREACH);
  Error e = Error::Wrap("unable to get default gateway interface", cause);
  EXPECT_EQ(e.message(),
            "unable to get default gateway interface: " + cause.message());
  EXPECT_TRUE(e.Is(cause));
  EXPECT_TRUE(e.IsErrno(ENETUNREACH));
  EXPECT_EQ(e.sys_errno(), ENETUNREACH);
  EXPECT_FALSE(cause.Is(e));
  // Equal text is not enough: New makes a separate node.
  EXPECT_FALSE(e.Is(Error::New(cause.message())));
}

}  // namespace
}  // namespace lumor::base
