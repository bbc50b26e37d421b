/*
 * Tests the net_dial helpers that need no connection: building a target, parsing one and turning a
 * duration into milliseconds. The parsing cases touch the system only to look up interface names
 * for IPv6 zones.
 */
#include "internal/utils/net_dial.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

namespace lumor::utils {
namespace {

TEST(NetDialTest, JoinHostPort) {
  EXPECT_EQ(JoinHostPort("192.168.1.1", "80"), "192.168.1.1:80");
  EXPECT_EQ(JoinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", "53"), "[fe80::1%eth0]:53");
}

TEST(NetDialTest, ParseNumericTarget) {
  struct Case {
    std::string target;
    bool ok;
    int family;
    // Expected sin6_scope_id. It is compared for the IPv6 cases only, as an IPv4 address has no
    // such field.
    unsigned scope;
  } cases[] = {
      {"192.168.1.1:80", true, AF_INET, 0},
      {"[::1]:53", true, AF_INET6, 0},
      {"[fe80::1%lo]:53", true, AF_INET6,
       1},  // lo is index 1 in every namespace
      {"[fe80::1%1]:53", true, AF_INET6, 1},
      {"[fe80::1%no-such-if0]:53", false, 0, 0},
      {"[fe80::1%]:53", false, 0, 0},
      {"::1:53", false, 0, 0},
      {"example.com:53", false, 0, 0},  // never a name lookup
      {"192.168.1.1", false, 0, 0},
      {"192.168.1.1:", false, 0, 0},
      {"192.168.1.1:65536", false, 0, 0},
      {"192.168.1.1:http", false, 0, 0},
      {"[::1]53", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = ParseNumericTarget(c.target);
    // A mismatch ends the test here, so `got` is not dereferenced below when it holds an error.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->family(), c.family);
    if (c.family == AF_INET6) {
      EXPECT_EQ(
          reinterpret_cast<const sockaddr_in6*>(got->get())->sin6_scope_id,
          c.scope);
    }
  }
}

TEST(NetDialTest, WholeMicrosAsMillis) {
  using std::chrono::nanoseconds;
  // 12,345,678 ns truncates to 12,345 whole microseconds, hence 12.345.
  EXPECT_DOUBLE_EQ(WholeMicrosAsMillis(nanoseconds(12'345'678)), 12.345);
  EXPECT_DOUBLE_EQ(WholeMicrosAsMillis(nanoseconds(999)), 0);
  // The last 999 ns are cut off, leaving 1000 microseconds; rounding would give 1.001.
  EXPECT_DOUBLE_EQ(WholeMicrosAsMillis(nanoseconds(1'000'999)), 1.0);
  EXPECT_DOUBLE_EQ(WholeMicrosAsMillis(std::chrono::seconds(2)), 2000);
}

}  // namespace
}  // namespace lumor::utils
