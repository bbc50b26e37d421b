#include "internal/utils/interfaces.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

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
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"link", "add", "zz1", "type", "bridge"},
             {"link", "add", "aa2", "type", "bridge"},
             {"link", "set", "zz1", "mtu", "1400"},
             {"addr", "add", "192.0.2.10/24", "dev", "aa2"},
             {"addr", "add", "192.0.2.10/24", "dev", "zz1"},
             {"addr", "add", "192.0.2.20/24", "dev", "aa2", "label", "aa2:x"},
             {"addr", "add", "192.0.2.30", "peer", "192.0.2.31", "dev", "zz1"},
             {"addr", "add", "2001:db8::10/64", "dev", "aa2", "nodad"},
             // The IPv4-mapped IPv6 form on the first, the IPv4 one on the
             // second: the address dump lists IPv4 first, the table zz1.
             {"addr", "add", "::ffff:192.0.2.50/128", "dev", "zz1", "nodad"},
             {"addr", "add", "192.0.2.50/24", "dev", "aa2"},
             {"link", "property", "add", "dev", "aa2", "altname", "alt-aa2"},
         }) {
      if (std::string e; !Ip(args, &e))
        return std::string(testsupport::kSkip) + e;
    }
    auto zz1_found = InterfaceByName("zz1");
    auto aa2_found = InterfaceByName("aa2");
    NETNS_CHECK(zz1_found && *zz1_found && aa2_found && *aa2_found,
                "both bridges found");
    if (!zz1_found || !*zz1_found || !aa2_found || !*aa2_found) return f;
    const Interface* zz1 = &**zz1_found;
    const Interface* aa2 = &**aa2_found;
    NETNS_CHECK(zz1->index < aa2->index, "creation order");
    NETNS_CHECK(zz1->mtu == 1400, std::to_string(zz1->mtu));
    NETNS_CHECK(zz1->hardware_addr.size() == 6, FormatMAC(zz1->hardware_addr));
    NETNS_CHECK(!(zz1->flags & kFlagUp), "left down");
    NETNS_CHECK(zz1->flags & kFlagBroadcast, std::to_string(zz1->flags));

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
        {"192.0.2.50", "zz1"},
        {"::ffff:192.0.2.50", "zz1"},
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
    // Byte lists that are no address match none.
    got = by_name(FindInterfaceByIP(IP{{192, 0, 2, 10, 0}}));
    NETNS_CHECK(got == "error: no interface found with IP ?c000020a00", got);
    got = by_name(FindInterfaceByIP(IP{}));
    NETNS_CHECK(got == "error: no interface found with IP ", got);
    got = by_name(GetDefaultGatewayInterface(
        FakeEnv({{"LUMOR_PRIVATE_IPV4", "192.0.2.10"}})));
    NETNS_CHECK(got == "zz1", "default interface -> " + got);
    // Names that find nothing: none there, an alternative name (the kernel
    // would give its interface), names no interface can have.
    for (const std::string& name :
         std::vector<std::string>{"nope0", "alt-aa2", "", "zz1-sixteen-char",
                                  std::string("zz1\0x", 5)}) {
      auto none = InterfaceByName(name);
      NETNS_CHECK(none && !*none, name + " -> " +
                                      (!none   ? none.error().message()
                                       : *none ? (*none)->name
                                               : ""));
    }
    return f;
  });
}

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
      return f + testsupport::kSkip + e;
    }
    if (std::string e; !Ip({"addr", "add", "198.51.100.1/24", "dev", "t0"}, &e))
      return f + e;
    auto t0 = InterfaceByName("t0");
    NETNS_CHECK(t0 && *t0 && (*t0)->hardware_addr.empty(),
                t0 && *t0 ? FormatMAC((*t0)->hardware_addr) : "");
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

// A device with hundreds of interfaces (more than the kernel's 256 index
// hash buckets): each one asked for by name is the record the link listing
// gives, and the address of the one with the highest index is found.
TEST(InterfacesTest, ManyInterfacesLookedUpOneByOne) {
  EXPECT_IN_NEW_NETNS([] {
    std::string f;
    const std::filesystem::path batch =
        std::filesystem::path(::testing::TempDir()) /
        ("ifaces_batch_" + std::to_string(::getpid()));
    {
      std::ofstream out(batch);
      for (int i = 0; i < 300; ++i)
        out << "link add br" << i << " type bridge\n";
      out << "link set br7 mtu 1280\n"
          << "link set br7 up\n"
          << "link add last0 type bridge\n"
          << "addr add 198.51.100.7/24 dev last0\n";
    }
    std::string e;
    const bool made = Ip({"-batch", batch.string()}, &e);
    std::filesystem::remove(batch);
    if (!made) return std::string(testsupport::kSkip) + e;

    auto all = Interfaces();
    NETNS_CHECK(all && all->size() == 302,
                all ? std::to_string(all->size()) : all.error().message());
    if (!all) return f;
    for (const Interface& want : *all) {
      auto got = InterfaceByName(want.name);
      NETNS_CHECK(got && *got, want.name);
      if (!got || !*got) continue;
      const Interface& g = **got;
      NETNS_CHECK(g.index == want.index && g.mtu == want.mtu &&
                      g.flags == want.flags &&
                      g.hardware_addr == want.hardware_addr,
                  want.name + ": " + std::to_string(g.index) + " " +
                      std::to_string(g.mtu) + " " + std::to_string(g.flags) +
                      " " + FormatMAC(g.hardware_addr));
    }
    auto br7 = InterfaceByName("br7");
    NETNS_CHECK(
        br7 && *br7 && (*br7)->mtu == 1280 && ((*br7)->flags & kFlagUp) != 0,
        "br7 mtu and up");
    auto last = FindInterfaceByIP(V4(198, 51, 100, 7));
    NETNS_CHECK(
        last && last->name == "last0" && last->index == all->back().index,
        last ? last->name : last.error().message());
    return f;
  });
}

// An interface added and removed over and over while its address is looked
// up: each answer is that interface or "not found", never the error of a
// request for an interface that went away in between.
TEST(InterfacesTest, InterfaceVanishingDuringLookup) {
  EXPECT_IN_NEW_NETNS([] {
    std::string f;
    const std::filesystem::path batch =
        std::filesystem::path(::testing::TempDir()) /
        ("ifaces_churn_" + std::to_string(::getpid()));
    {
      std::ofstream out(batch);
      for (int i = 0; i < 25; ++i) {
        out << "link add churn0 type bridge\n"
            << "addr add 203.0.113.9/24 dev churn0\n"
            << "link del churn0\n";
      }
    }
    std::atomic<bool> done{false};
    std::string churn_error;
    std::thread churn([&] {
      std::string e;
      if (!Ip({"-batch", batch.string()}, &e)) churn_error = e;
      done = true;
    });
    int found = 0, missing = 0;
    std::string bad;
    for (int i = 0; i < 200000 && !done; ++i) {
      auto r = FindInterfaceByIP(V4(203, 0, 113, 9));
      if (r && r->name == "churn0") {
        ++found;
      } else if (!r && r.error().message() ==
                           "no interface found with IP 203.0.113.9") {
        ++missing;
      } else if (bad.empty()) {
        bad = r ? "found " + r->name : r.error().message();
      }
    }
    churn.join();
    std::filesystem::remove(batch);
    if (!churn_error.empty())
      return std::string(testsupport::kSkip) + churn_error;
    NETNS_CHECK(bad.empty(), bad);
    NETNS_CHECK(found + missing > 0, "looked up at least once");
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
