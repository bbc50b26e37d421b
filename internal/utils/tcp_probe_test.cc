// The TCP probe, in a private network namespace.
#include "internal/utils/tcp_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/netns_testutil.h"
#include "tests/support/process_testing.h"

namespace lumor::utils {
namespace {

using testsupport::Ip;
using testsupport::NetnsThread;
using testsupport::TestListener;

// Covers the attempts that end at once: opened, refused, or failed for another reason. Port 80 is
// the first one probed, so the listener cases succeed on the first attempt.
TEST(TCPProbeTest, LoopbackListenerRefusalAndUnreachable) {
  NetnsThread ns;
  if (!ns.ok()) GTEST_SKIP() << ns.why();
  struct Case {
    std::string name;
    std::string address;
    int listen_port;  // 0: nothing listens
    bool ok;
  } cases[] = {
      {"accepting listener on 80", "127.0.0.1", 80, true},
      {"nothing listens: refused counts as reachable", "127.0.0.1", 0, true},
      {"IPv6 loopback, refused", "::1", 0, true},
      {"IPv6 loopback, accepting", "::1", 80, true},
      {"no route in the namespace", "10.1.2.3", 0, false},
      {"not an address", "gateway.invalid", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::pair<double, bool> got;
    size_t before = 0, after = 0;
    // Stays true when a case needs no listener, so the assertion below fails only for one that
    // could not start.
    bool listening = true;
    // Results are stored outside the lambda and checked after Run, because an ASSERT inside it
    // would leave only the lambda, not the test.
    ns.Run([&] {
      std::unique_ptr<TestListener> l;
      if (c.listen_port != 0) {
        l = std::make_unique<TestListener>(c.address, c.listen_port);
        listening = l->ok();
      }
      // Both counts are taken while the listener is alive, so its descriptor is in each of them
      // and cancels out.
      before = testsupport::CountOpenFds();
      got = tcpProbeGateway(c.address);
      after = testsupport::CountOpenFds();
    });
    ASSERT_TRUE(listening);
    EXPECT_EQ(got.second, c.ok);
    if (c.ok) {
      // An attempt shorter than a microsecond truncates to 0, so 0 is a valid time.
      EXPECT_GE(got.first, 0);
    } else {
      EXPECT_EQ(got.first, -1);
    }
    EXPECT_EQ(after, before) << "a probe socket was left open";
  }
}

// Frames sent towards a neighbour that never answers: every port's attempt
// runs into the 2-second limit.
TEST(TCPProbeTest, EveryPortTimesOut) {
  NetnsThread ns;
  if (!ns.ok()) GTEST_SKIP() << ns.why();
  std::string err;
  bool setup = false;
  // Starts as the opposite of the expected result, so a probe that did not run cannot pass.
  std::pair<double, bool> got{0, true};
  size_t before = 0, after = 0;
  ns.Run([&] {
    // The chain stops at the first command that fails. vt1 is brought up too because a veth end
    // has carrier only while its peer is up. The permanent neighbour entry spares the kernel
    // address resolution, so the connection requests really leave vt0 and go unanswered.
    setup = Ip({"link", "add", "name", "vt0", "type", "veth", "peer", "name",
                "vt1"},
               &err) &&
            Ip({"addr", "add", "10.77.0.1/24", "dev", "vt0"}, &err) &&
            Ip({"link", "set", "vt0", "up"}, &err) &&
            Ip({"link", "set", "vt1", "up"}, &err) &&
            Ip({"neigh", "add", "10.77.0.2", "lladdr", "02:00:00:00:77:02",
                "dev", "vt0", "nud", "permanent"},
               &err);
    if (!setup) return;
    before = testsupport::CountOpenFds();
    // Three ports at 2 seconds each: this call takes about 6 seconds.
    got = tcpProbeGateway("10.77.0.2");
    after = testsupport::CountOpenFds();
  });
  ASSERT_TRUE(setup) << err;
  EXPECT_FALSE(got.second);
  EXPECT_EQ(got.first, -1);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace lumor::utils
