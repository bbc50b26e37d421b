/*
 * Checks the conversion of addresses between bytes and text, and the rules by which the
 * environment decides the private address. The text tests are plain tables; the environment test
 * runs in a new network namespace where the route probe has to fail, so an address that comes back
 * was chosen by the environment rules. Its fake lookup reads a map through a pointer, which lets
 * the test change a variable between two calls.
 */
#include "internal/utils/ip.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "tests/support/netns_testutil.h"

namespace lumor::utils {
namespace {

// Accepts any number of bytes, so String can be tried on the 4-byte form and on lengths that
// ParseIP never produces.
IP Bytes(std::vector<std::uint8_t> b) { return IP{std::move(b)}; }

TEST(IPTest, String) {
  struct Case {
    const char* name;
    IP ip;
    std::string want;
  };
  // In "first of equal zero runs" the groups are 2001 db8 0 0 1 0 0 1: both runs have two groups,
  // so the earlier one becomes "::". In "longest zero run wins" they are 2001 0 0 1 0 0 0 1, and
  // the later run of three beats the earlier run of two.
  const Case cases[] = {
      {.name = "4-byte", .ip = Bytes({10, 1, 2, 3}), .want = "10.1.2.3"},
      {.name = "v4-mapped",
       .ip = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}),
       .want = "127.0.0.1"},
      {.name = "loopback6",
       .ip = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       .want = "::1"},
      {.name = "unspecified6",
       .ip = Bytes(std::vector<std::uint8_t>(16, 0)),
       .want = "::"},
      {.name = "link-local",
       .ip = Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       .want = "fe80::1"},
      {.name = "first of equal zero runs",
       .ip =
           Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}),
       .want = "2001:db8::1:0:0:1"},
      {.name = "longest zero run wins",
       .ip = Bytes({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}),
       .want = "2001:0:0:1::1"},
      {.name = "single zero group stays",
       .ip =
           Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}),
       .want = "2001:db8:0:1:1:1:1:1"},
      {.name = "no mixed notation for ::a.b.c.d",
       .ip = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
       .want = "::102:304"},
      {.name = "none", .ip = Bytes({}), .want = ""},
      {.name = "bad length", .ip = Bytes({1, 2, 0xab}), .want = "?0102ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ip.String(), c.want);
  }
}

TEST(IPTest, ParseIP) {
  struct Case {
    std::string in;
    bool ok;
    std::string want;  // textual form when ok
  };
  // The last row gives the length 9 explicitly to keep the zero byte after the eight visible
  // characters. Built from the bare literal, the string would end before that byte and be a valid
  // address.
  const Case cases[] = {
      {"10.1.2.3", true, "10.1.2.3"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"fe80::1", true, "fe80::1"},
      {"FE80::0001", true, "fe80::1"},
      {"::ffff:10.1.2.3", true, "10.1.2.3"},
      {"2001:db8::1", true, "2001:db8::1"},
      {"10.1.2.300", false, ""},
      {"010.1.2.3", false, ""},
      {"10.1.2.03", false, ""},
      {"::ffff:010.1.2.3", false, ""},
      {"1.2.3", false, ""},
      {"1.2.3.4.5", false, ""},
      {"1..2.3", false, ""},
      {"1.2.3.4.", false, ""},
      {"1234.1.2.3", false, ""},
      {" 10.1.2.3", false, ""},
      {"10.1.2.3 ", false, ""},
      {"fe80::1%eth0", false, ""},
      {"fe80::1::2", false, ""},
      {"", false, ""},
      {"localhost", false, ""},
      {std::string("10.1.2.3\0", 9), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto ip = ParseIP(c.in);
    ASSERT_EQ(ip.has_value(), c.ok);
    if (!c.ok) continue;
    // Holds for the IPv4 rows too, as ParseIP stores them behind the IPv4-mapped prefix.
    EXPECT_EQ(ip->bytes.size(), 16u);
    EXPECT_EQ(ip->String(), c.want);
  }
}

// Keeps only the pointer: the map must outlive the lookup, and later changes to it are seen by the
// next call.
base::EnvLookup FakeEnv(const std::map<std::string, std::string>* vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars->find(std::string(name));
    if (it == vars->end()) return std::nullopt;
    return it->second;
  };
}

// Inside a fresh namespace there is no route, so every case that falls
// through to the route probe ends in ENETUNREACH, and nothing can leave.
TEST(GetPrivateIP4Test, EnvironmentRules) {
  EXPECT_IN_NEW_NETNS([] {
    std::string f;
    struct Case {
      const char* name;
      std::map<std::string, std::string> env;
      std::string want;  // empty: falls through to the probe
    };
    const Case cases[] = {
        {"test mode", {{"LUMOR_ENV", "TEST"}}, "127.0.0.1"},
        {"test mode wins",
         {{"LUMOR_ENV", "TEST"}, {"LUMOR_PRIVATE_IPV4", "10.1.2.3"}},
         "127.0.0.1"},
        {"lower-case test", {{"LUMOR_ENV", "test"}}, ""},
        {"test with spaces", {{"LUMOR_ENV", " TEST "}}, ""},
        {"other mode, address",
         {{"LUMOR_ENV", "PROD"}, {"LUMOR_PRIVATE_IPV4", "10.1.2.3"}},
         "10.1.2.3"},
        {"ipv4", {{"LUMOR_PRIVATE_IPV4", "10.1.2.3"}}, "10.1.2.3"},
        {"ipv6", {{"LUMOR_PRIVATE_IPV4", "fe80::1"}}, "fe80::1"},
        {"out of range", {{"LUMOR_PRIVATE_IPV4", "10.1.2.300"}}, ""},
        {"leading zero", {{"LUMOR_PRIVATE_IPV4", "010.1.2.3"}}, ""},
        {"surrounding space", {{"LUMOR_PRIVATE_IPV4", " 10.1.2.3"}}, ""},
        {"zone", {{"LUMOR_PRIVATE_IPV4", "fe80::1%lo"}}, ""},
        {"empty", {{"LUMOR_ENV", ""}, {"LUMOR_PRIVATE_IPV4", ""}}, ""},
        {"unset", {}, ""},
    };
    for (const auto& c : cases) {
      auto ip = GetPrivateIP4(FakeEnv(&c.env));
      if (c.want.empty()) {
        NETNS_CHECK(!ip.has_value(), c.name);
        // ENETUNREACH shows that the unusable value was passed over and the probe was reached, and
        // that the value did not cause an error of its own.
        if (!ip)
          NETNS_CHECK(ip.error().IsErrno(ENETUNREACH),
                      c.name + (": " + ip.error().message()));
      } else {
        NETNS_CHECK(ip.has_value(), c.name);
        if (!ip) continue;
        NETNS_CHECK(ip->String() == c.want, c.name + (": " + ip->String()));
        // Addresses taken from the environment have 16 bytes, while the probe would give 4, so the
        // length also tells which path was taken.
        NETNS_CHECK(ip->bytes.size() == 16, c.name);
      }
    }

    // Read on every call, not cached.
    std::map<std::string, std::string> vars = {
        {"LUMOR_PRIVATE_IPV4", "10.1.2.3"}};
    base::EnvLookup env = FakeEnv(&vars);
    auto first = GetPrivateIP4(env);
    vars["LUMOR_PRIVATE_IPV4"] = "10.9.9.9";
    auto second = GetPrivateIP4(env);
    NETNS_CHECK(first && first->String() == "10.1.2.3", "first call");
    NETNS_CHECK(second && second->String() == "10.9.9.9", "second call");
    return f;
  });
}

}  // namespace
}  // namespace lumor::utils
