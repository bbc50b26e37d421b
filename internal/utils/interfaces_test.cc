/*
 * Checks the MAC text functions directly, and the interface lookups against tables that each test
 * builds in a new network namespace. The namespace tests first shape the table through Ip with
 * link, addr and tuntap arguments, then call the lookups with a fake environment, so the address
 * searched for is picked by the test and not by the real process environment. Each such lambda
 * returns a string `f`; when a setup command is refused, the result may carry kSkip before the
 * command's message instead.
 */
#include "internal/utils/interfaces.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "tests/support/netns_testutil.h"

namespace lumor::utils {
namespace {

using testsupport::Ip;

// The map is moved into the closure, so the returned lookup owns its variables and stays valid
// after the temporary maps passed by the tests are gone. A name that is not in the map gives
// nullopt, which differs from a variable set to the empty string.
base::EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](
             std::string_view name) -> std::optional<std::string> {
    // The map's default ordering compares std::string keys only, so the view has to be copied into
    // a string before the search.
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Builds the 4-byte form by hand, because ParseIP returns IPv4 in the 16-byte form and can't
// supply it.
IP V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IP{{a, b, c, d}};
}

// Parses each text and, where it is accepted, formats the bytes again, so both directions are held
// to the same table. `len` has meaning only for accepted texts.
TEST(MACTest, FormatAndParse) {
  struct Case {
    std::string text;
    bool ok;
    size_t len;
  };
  const Case cases[] = {
      {"00:1a:2b:3c:4d:5e", true, 6},
      {"00-1A-2B-3C-4D-5E", true, 6},
      {"02:00:5e:10:00:00:00:01", true, 8},
      {"00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01", true, 20},
      {"", false, 0},
      {"0a:0b:0c:0d", false, 0},         // 4 bytes: an IPv4 tunnel endpoint
      {"00:1a:2b:3c:4d", false, 0},      // 5 bytes
      {"00:1a:2b-3c:4d:5e", false, 0},   // mixed separators
      {"0:1a:2b:3c:4d:5e:f", false, 0},  // one-digit bytes
      {"00:1a:2b:3c:4d:5g", false, 0},   // not hex
      {"00.1a.2b.3c.4d.5e", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto mac = ParseMAC(c.text);
    // A mismatch must end the test here: the code below dereferences `mac` on the strength of
    // `c.ok`.
    ASSERT_EQ(mac.has_value(), c.ok) << (mac ? "" : mac.error().message());
    if (c.ok) {
      EXPECT_EQ(mac->size(), c.len);
      std::string lower;
      // FormatMAC writes lower case with ':' whatever the input used, so the expected text is the
      // input normalised the same way: 00-1A-2B-3C-4D-5E becomes 00:1a:2b:3c:4d:5e.
      for (char ch : c.text)
        lower.push_back(ch == '-' ? ':' : static_cast<char>(std::tolower(ch)));
      EXPECT_EQ(FormatMAC(*mac), lower);
    }
  }
  // No bytes format to the empty text, which ParseMAC refuses, so this case can't be part of the
  // round trip above.
  EXPECT_EQ(FormatMAC({}), "");
  EXPECT_EQ(FormatMAC({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}),
            "00:1a:2b:3c:4d:5e");
}

TEST(InterfacesTest, TestModeFindsLoopback) {
  EXPECT_IN_NEW_NETNS([] {
    std::string f;
    // The kernel gives lo 127.0.0.1 when it comes up.
    if (std::string e; !Ip({"link", "set", "lo", "up"}, &e)) return f + e;
    auto test_env = FakeEnv({{"LUMOR_ENV", "TEST"}});
    auto iface = GetDefaultGatewayInterface(test_env);
    NETNS_CHECK(iface.has_value(), iface ? "" : iface.error().message());
    if (!iface) return f;
    NETNS_CHECK(iface->name == "lo", iface->name);
    // The loopback device is the first one in a new namespace, hence index 1; 65536 is the MTU
    // Linux gives it.
    NETNS_CHECK(iface->index == 1, std::to_string(iface->index));
    NETNS_CHECK(iface->mtu == 65536, std::to_string(iface->mtu));
    NETNS_CHECK((iface->flags & kFlagLoopback) && (iface->flags & kFlagUp),
                std::to_string(iface->flags));
    // lo reports 00:00:00:00:00:00, which is no hardware address.
    NETNS_CHECK(iface->hardware_addr.empty(), FormatMAC(iface->hardware_addr));
    // The interface is found but has no bytes to parse, so the error must carry the prefix of the
    // second step and not that of the interface lookup.
    auto mac = GetMacAddress(test_env);
    NETNS_CHECK(!mac.has_value(), mac ? *mac : "");
    if (!mac) {
      NETNS_CHECK(
          mac.error().message().rfind("failed to parse MAC address: ", 0) == 0,
          mac.error().message());
      NETNS_CHECK(mac.error().cause() != nullptr, "cause kept");
    }
    return f;
  });
}

// Two bridges (left down: nothing is ever sent) holding the same address; the
// one created first has the lower index and wins, although its name sorts
// last.
TEST(InterfacesTest, SameAddressOnTwoInterfacesResolvesToFirst) {
  EXPECT_IN_NEW_NETNS([] {
    std::string f;
    // zz1 is created first but gets the shared address last. Neither name order nor the order of
    // address assignment would therefore give zz1, which leaves the interface index as the
    // deciding order.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"link", "add", "zz1", "type", "bridge"},
             {"link", "add", "aa2", "type", "bridge"},
             {"link", "set", "zz1", "mtu", "1400"},
             {"addr", "add", "192.0.2.10/24", "dev", "aa2"},
             {"addr", "add", "192.0.2.10/24", "dev", "zz1"},
             {"addr", "add", "192.0.2.20/24", "dev", "aa2", "label", "aa2:x"},
             {"addr", "add", "192.0.2.30", "peer", "192.0.2.31", "dev", "zz1"},
             {"addr", "add", "2001:db8::10/64", "dev", "aa2", "nodad"},
         }) {
      if (std::string e; !Ip(args, &e))
        return std::string(testsupport::kSkip) + e;
    }
    auto zz1 = InterfaceByName("zz1");
    auto aa2 = InterfaceByName("aa2");
    NETNS_CHECK(zz1 && aa2, "both bridges listed");
    if (!zz1 || !aa2) return f;
    NETNS_CHECK(zz1->index < aa2->index, "creation order");
    NETNS_CHECK(zz1->mtu == 1400, std::to_string(zz1->mtu));
    // The kernel gives a bridge an Ethernet address of its own, so six bytes are expected although
    // none was set.
    NETNS_CHECK(zz1->hardware_addr.size() == 6, FormatMAC(zz1->hardware_addr));
    NETNS_CHECK(!(zz1->flags & kFlagUp), "left down");
    NETNS_CHECK(zz1->flags & kFlagBroadcast, std::to_string(zz1->flags));

    // Folds success and failure into one string, so a table row can expect either an interface
    // name or an exact error text.
    auto by_name = [](const base::Result<Interface>& r) {
      return r ? r->name : "error: " + r.error().message();
    };
    struct Case {
      std::string text;
      std::string want;  // interface name, or the error text
    };
    const Case cases[] = {
        {"192.0.2.10", "zz1"},
        {"::ffff:192.0.2.10", "zz1"},  // 16-byte form matches the 4-byte one
        {"192.0.2.20", "aa2"},         // under an alias label
        {"192.0.2.30", "zz1"},         // local end of a point-to-point address
        {"192.0.2.31",
         "error: no interface found with IP 192.0.2.31"},  // the peer
        {"2001:db8::10", "aa2"},
        {"192.0.2.99", "error: no interface found with IP 192.0.2.99"},
    };
    for (const auto& c : cases) {
      auto ip = ParseIP(c.text);
      NETNS_CHECK(ip.has_value(), c.text);
      if (!ip) continue;
      std::string got = by_name(FindInterfaceByIP(*ip));
      NETNS_CHECK(got == c.want, c.text + " -> " + got);
    }
    std::string got = by_name(FindInterfaceByIP(V4(192, 0, 2, 10)));
    NETNS_CHECK(got == "zz1", "4-byte form -> " + got);
    got = by_name(GetDefaultGatewayInterface(
        FakeEnv({{"LUMOR_PRIVATE_IPV4", "192.0.2.10"}})));
    NETNS_CHECK(got == "zz1", "default interface -> " + got);
    got = by_name(InterfaceByName("nope0"));
    NETNS_CHECK(got == "error: no such network interface: nope0", got);
    return f;
  });
}

// Covers an interface with a known MAC address and one with none, each selected through
// LUMOR_PRIVATE_IPV4.
TEST(InterfacesTest, MacAddressOfDefaultInterface) {
  EXPECT_IN_NEW_NETNS([] {
    std::string f;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"link", "add", "m0", "type", "bridge"},
             {"link", "set", "m0", "address", "00:1a:2b:3c:4d:5e"},
             {"addr", "add", "192.0.2.40/24", "dev", "m0"},
         }) {
      if (std::string e; !Ip(args, &e))
        return std::string(testsupport::kSkip) + e;
    }
    auto mac = GetMacAddress(FakeEnv({{"LUMOR_PRIVATE_IPV4", "192.0.2.40"}}));
    NETNS_CHECK(mac.has_value(), mac ? "" : mac.error().message());
    if (mac) NETNS_CHECK(*mac == "001A2B3C4D5E", *mac);

    // A layer-3 tunnel device has no hardware address at all.
    if (std::string e; !Ip({"tuntap", "add", "t0", "mode", "tun"}, &e)) {
      // `f` comes first so that anything recorded by the bridge checks above is kept in the
      // result.
      return f + testsupport::kSkip + e;
    }
    // Once the device exists, a failure to give it an address is returned without kSkip, unlike
    // the setup steps before it.
    if (std::string e; !Ip({"addr", "add", "198.51.100.1/24", "dev", "t0"}, &e))
      return f + e;
    auto t0 = InterfaceByName("t0");
    NETNS_CHECK(t0 && t0->hardware_addr.empty(),
                t0 ? FormatMAC(t0->hardware_addr) : "");
    mac = GetMacAddress(FakeEnv({{"LUMOR_PRIVATE_IPV4", "198.51.100.1"}}));
    NETNS_CHECK(!mac.has_value(), mac ? *mac : "");
    if (!mac) {
      NETNS_CHECK(
          mac.error().message().rfind("failed to parse MAC address: ", 0) == 0,
          mac.error().message());
    }
    return f;
  });
}

// No route at all: the probe fails with the system's error, and the MAC
// lookup wraps it.
TEST(InterfacesTest, NoRouteErrors) {
  EXPECT_IN_NEW_NETNS([] {
    std::string f;
    // With neither variable set, GetPrivateIP4 goes on to connect its UDP socket, which is the
    // step that needs a route.
    auto none = FakeEnv({});
    auto ip = GetPrivateIP4(none);
    NETNS_CHECK(!ip && ip.error().IsErrno(ENETUNREACH),
                ip ? ip->String() : ip.error().message());
    auto iface = GetDefaultGatewayInterface(none);
    NETNS_CHECK(!iface && iface.error().IsErrno(ENETUNREACH),
                iface ? iface->name : "");
    auto mac = GetMacAddress(none);
    NETNS_CHECK(!mac.has_value(), mac ? *mac : "");
    if (!mac) {
      const std::string& m = mac.error().message();
      NETNS_CHECK(m.rfind("unable to get default gateway interface: ", 0) == 0,
                  m);
      // The errno is checked on the wrapping error and again on its cause, so a caller can test
      // for ENETUNREACH without unwrapping, and the original error is still there.
      NETNS_CHECK(mac.error().IsErrno(ENETUNREACH), m);
      NETNS_CHECK(mac.error().cause() &&
                      mac.error().cause()->sys_errno() == ENETUNREACH,
                  m);
    }
    return f;
  });
}

}  // namespace
}  // namespace lumor::utils
