/*
 * Exercises customResolve against local DNS responders, checking which resolver is asked, what it
 * is asked, how a lookup ends and that no descriptor stays open. Tests go through Resolve, which
 * runs the lookup inside ns_ and hands back its result, duration and descriptor counts. They
 * compare these with the questions the responders logged; the logs grow with each lookup, so a
 * test that needs one lookup's share notes the size first.
 */
#include "internal/utils/dns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "tests/support/dns_responders.h"
#include "tests/support/netns_testutil.h"
#include "tests/support/process_testing.h"

namespace lumor::utils {
namespace {

using testsupport::TestDNSServer;

using Addrs = std::vector<std::string>;

// Passing one byte less than the zeroed buffer keeps the text terminated even if the name is cut.
// A failed call or an empty name falls back to a fixed name, so the case still has something to
// ask for.
std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
    return "probe.test";
  return buf;
}

// Responders on 127.0.0.1, ::1 and (silent) 127.0.0.2.
class CustomResolveTest : public testsupport::DNSRespondersTest {
 protected:
  CustomResolveTest() : DNSRespondersTest(/*with_ipv6=*/true) {}

  struct Outcome {
    base::Result<Addrs> result = base::Error::New("not run");
    std::chrono::nanoseconds elapsed{0};
    size_t fds_before = 0, fds_after = 0;
  };

  Outcome Resolve(const base::Context& ctx, const std::string& resolver,
                  const std::string& host) {
    Outcome out;
    // Both counts are taken inside the callable, right around the lookup, so descriptors opened
    // for entering the namespace cannot disturb the comparison.
    ns_.Run([&] {
      out.fds_before = testsupport::CountOpenFds();
      auto start = std::chrono::steady_clock::now();
      out.result = customResolve(ctx, resolver, host);
      out.elapsed = std::chrono::steady_clock::now() - start;
      out.fds_after = testsupport::CountOpenFds();
    });
    return out;
  }
};

TEST_F(CustomResolveTest, AnswersFromTheGivenResolverOnly) {
  struct Case {
    std::string resolver;
    std::string host;
    TestDNSServer* server;
  } cases[] = {
      {"127.0.0.1", kDNSProbeHost, answering_.get()},
      {"::1", kDNSProbeHost, answering6_.get()},
      // Link-local form with a zone: dialled as [::1%lo]:53.
      {"::1%lo", "probe.test", answering6_.get()},
      // The machine's own name, which the hosts file usually lists: answered
      // by the resolver all the same.
      {"127.0.0.1", HostName(), answering_.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolver + " " + c.host);
    // Cases share responders: the fourth asks the same one as the first, so its own questions
    // start after the two logged there.
    size_t asked_before = c.server->questions().size();
    Outcome out = Resolve(base::Context::Background(), c.resolver, c.host);
    ASSERT_TRUE(out.result.has_value()) << out.result.error().message();
    Addrs got = *out.result;
    // The A and AAAA answers may arrive in either order, so they are sorted as text before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Addrs{TestDNSServer::kAnswerV4, TestDNSServer::kAnswerV6}));
    EXPECT_EQ(out.fds_after, out.fds_before) << "a socket was left open";

    // Exactly the name asked for (no search domains), for A and AAAA.
    auto questions = c.server->questions();
    std::map<int, int> types;
    for (size_t i = asked_before; i < questions.size(); ++i) {
      EXPECT_EQ(questions[i].name, c.host);
      ++types[questions[i].type];
    }
    // Type 1 is A and 28 is AAAA. One of each also rules out a resend, which would raise a count
    // to 2.
    EXPECT_EQ(types, (std::map<int, int>{{1, 1}, {28, 1}}));
  }
}

TEST_F(CustomResolveTest, SilentResolverEndsWithTheLookupLimit) {
  Outcome out =
      Resolve(base::Context::Background(), "127.0.0.2", kDNSProbeHost);
  ASSERT_FALSE(out.result.has_value());
  // Bounded by the lookup's own 3-second limit (generous margin for a loaded
  // machine; a hang would run far past it).
  EXPECT_LT(out.elapsed, std::chrono::seconds(8));
  // A logged question shows that the query did arrive, so the failure came from the silence and
  // not from the dial.
  EXPECT_FALSE(silent_->questions().empty());
  EXPECT_EQ(out.fds_after, out.fds_before);
}

TEST_F(CustomResolveTest, CallerContextBoundsTheLookup) {
  {
    // 300 ms lies below both the 3-second lookup limit and the first 1-second try, so the caller's
    // deadline is what ends this lookup.
    base::ScopedContext short_ctx(base::Context::Background(),
                                  std::chrono::milliseconds(300));
    Outcome out = Resolve(short_ctx, "127.0.0.2", kDNSProbeHost);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_TRUE(out.result.error().Is(base::ErrDeadlineExceeded()))
        << out.result.error().message();
    EXPECT_EQ(out.fds_after, out.fds_before);
  }
  {
    base::ScopedContext cancelled(base::Context::Background());
    cancelled.Cancel();
    // This resolver would answer, so an unchanged count proves that customResolve checked the
    // context before sending.
    size_t asked_before = answering_->questions().size();
    Outcome out = Resolve(cancelled, "127.0.0.1", kDNSProbeHost);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_TRUE(out.result.error().Is(base::ErrCanceled()))
        << out.result.error().message();
    EXPECT_EQ(answering_->questions().size(), asked_before);
  }
}

TEST_F(CustomResolveTest, UnusableResolverAddress) {
  for (std::string resolver :
       {"not-an-address", "10.0.0.1:53", "fe80::1%no-such-if0"}) {
    SCOPED_TRACE(resolver);
    Outcome out = Resolve(base::Context::Background(), resolver, kDNSProbeHost);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.fds_after, out.fds_before);
  }
}

TEST_F(CustomResolveTest, NoRouteToTheResolver) {
  // The namespace has only loopback: the dial fails at once.
  Outcome out = Resolve(base::Context::Background(), "10.9.9.9", kDNSProbeHost);
  ASSERT_FALSE(out.result.has_value());
  // The errno survives because the dialer keeps its last error and customResolve wraps it; the
  // c-ares status alone would carry only text.
  EXPECT_TRUE(out.result.error().IsErrno(ENETUNREACH))
      << out.result.error().message();
  EXPECT_EQ(out.fds_after, out.fds_before);
}

}  // namespace
}  // namespace lumor::utils
