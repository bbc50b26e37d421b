#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "internal/stats/dns.h"
#include "internal/stats/netns_testutil.h"
#include "internal/stats/package.h"
#include "pkg/slog/recording.h"

namespace lumor::stats {
namespace {

using testing::NetnsThread;
using testing::TempRoot;
using testing::TestDNSServer;

using Addrs = std::vector<std::string>;

// Options with no outside contact: lookups and interfaces are fakes.
Options LocalOptions(base::Root root) {
  Options o;
  o.root = std::move(root);
  o.run = [](const base::Context&, const std::string&,
             const std::vector<std::string>&, const std::vector<std::string>&) {
    return utils::CmdResult{"", -1,
                            base::Error::New("no commands in this test")};
  };
  o.tcp_probe = [](const std::string&) {
    return std::pair<double, bool>(-1, false);
  };
  o.resolve = [](const base::Context&, const std::string&,
                 const std::string&) -> base::Result<Addrs> {
    return base::Error::New("no lookups in this test");
  };
  o.interface_by_name = [](std::string_view) -> base::Result<utils::Interface> {
    return base::Error::New("no such interface");
  };
  return o;
}

base::Root ResolvTree(const std::string& name) {
  return base::Root(std::string(TESTDATA_DIR) + "/resolv/" + name);
}

// ---- Resolver address
// ---------------------------------------------------------

TEST(GetDNSResolverTest, FixtureTrees) {
  struct Case {
    std::string tree;
    std::string want;
  } cases[] = {
      {"empty_nameserver_first", "10.0.0.1"},
      {"commented", "10.0.0.3"},
      {"leading_space", "10.0.0.4"},
      {"ipv6_zone", "fe80::1%eth0"},
      {"no_nameserver", ""},
      {"stub_resolver", "127.0.0.53"},
      {"does_not_exist", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    Package p(LocalOptions(ResolvTree(c.tree)));
    EXPECT_EQ(p.getDNSResolver(base::Context::Background()), c.want);
  }
}

// ---- Resolution time
// ------------------------------------------------------------

TEST(CollectLocalConditionsTest, LookupThroughTheFirstResolver) {
  struct Call {
    std::string resolver, host;
  };
  struct Case {
    std::string tree;
    bool lookup_ok;
    bool want_call;
    bool want_ms;  // a measured time (>= 0) rather than -1
    size_t debug_records;
  } cases[] = {
      {"commented", true, true, true, 0},
      {"commented", false, true, false, 1},
      {"no_nameserver", true, false, false, 0},
      {"does_not_exist", true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree + (c.lookup_ok ? " ok" : " failing"));
    auto calls = std::make_shared<std::vector<Call>>();
    auto rec = std::make_shared<slog::RecordingHandler>();
    Options o = LocalOptions(ResolvTree(c.tree));
    o.logger = slog::Logger(rec);
    o.resolve = [calls, ok = c.lookup_ok](
                    const base::Context&, const std::string& resolver,
                    const std::string& host) -> base::Result<Addrs> {
      calls->push_back({resolver, host});
      if (!ok) return base::Error::New("lookup example.com: timeout");
      return Addrs{"192.0.2.1"};
    };
    Package p(std::move(o));
    LocalConditions lc =
        p.collectLocalConditions(base::Context::Background(), "");
    ASSERT_EQ(calls->size(), c.want_call ? 1u : 0u);
    if (c.want_call) {
      EXPECT_EQ((*calls)[0].resolver, "10.0.0.3");
      EXPECT_EQ((*calls)[0].host, kDNSProbeHost);
      EXPECT_EQ(lc.DNSResolver, "10.0.0.3");
    }
    if (c.want_ms) {
      EXPECT_GE(lc.DNSResolutionMs, 0);
    } else {
      EXPECT_EQ(lc.DNSResolutionMs, -1);
    }
    auto records = rec->records();
    ASSERT_EQ(records.size(), c.debug_records);
    if (!records.empty()) {
      EXPECT_EQ(records[0].level, slog::Level::kDebug);
      EXPECT_EQ(records[0].message, "DNS resolution measurement failed");
      auto resolver = slog::RecordingHandler::Find(records[0], "resolver");
      auto error = slog::RecordingHandler::Find(records[0], "error");
      ASSERT_TRUE(resolver && error);
      EXPECT_EQ(resolver->string(), "10.0.0.3");
      EXPECT_EQ(error->string(), "lookup example.com: timeout");
    }
  }
}

// ---- Interface up state and flaps
// ------------------------------------------------

TEST(CollectLocalConditionsTest, UpStateAndFlaps) {
  // nullopt: the interface is missing from the table.
  using State = std::optional<unsigned>;
  const State up = utils::kFlagUp | utils::kFlagRunning,
              down = utils::kFlagBroadcast;
  // Carrier without the administrative flag is still down.
  const State running_only = utils::kFlagRunning;
  struct Case {
    std::string name;
    std::vector<State> states;
    std::vector<bool> want_up;
    std::vector<Word> want_flaps;
  } cases[] = {
      {"first snapshot", {up}, {true}, {0}},
      {"true, false, true", {up, down, up}, {true, false, true}, {0, 1, 2}},
      {"steady down",
       {down, down, running_only},
       {false, false, false},
       {0, 0, 0}},
      {"disappearing interface",
       {up, std::nullopt, std::nullopt, up},
       {true, false, false, true},
       {0, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto current = std::make_shared<State>();
    auto asked = std::make_shared<std::vector<std::string>>();
    Options o = LocalOptions(ResolvTree("does_not_exist"));
    o.interface_by_name =
        [current,
         asked](std::string_view name) -> base::Result<utils::Interface> {
      asked->emplace_back(name);
      if (!*current)
        return base::Error::New("route ip+net: no such network interface");
      utils::Interface i;
      i.name = std::string(name);
      i.flags = **current;
      return i;
    };
    Package p(std::move(o));
    for (size_t i = 0; i < c.states.size(); ++i) {
      *current = c.states[i];
      LocalConditions lc =
          p.collectLocalConditions(base::Context::Background(), "eth0");
      EXPECT_EQ(lc.InterfaceUp, c.want_up[i]) << "snapshot " << i;
      EXPECT_EQ(lc.InterfaceFlaps, c.want_flaps[i]) << "snapshot " << i;
    }
    EXPECT_EQ(asked->size(), c.states.size());
    EXPECT_TRUE(std::all_of(asked->begin(), asked->end(),
                            [](auto& n) { return n == "eth0"; }));
  }
}

TEST(CollectLocalConditionsTest, EmptyInterfaceNameIsDownWithoutLookup) {
  bool asked = false;
  Options o = LocalOptions(ResolvTree("does_not_exist"));
  o.interface_by_name =
      [&asked](std::string_view) -> base::Result<utils::Interface> {
    asked = true;
    utils::Interface i;
    i.flags = utils::kFlagUp;
    return i;
  };
  Package p(std::move(o));
  EXPECT_FALSE(
      p.collectLocalConditions(base::Context::Background(), "").InterfaceUp);
  EXPECT_FALSE(asked);
}

// ---- customResolve, against responders in a private network namespace
// -----------

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
    return "probe.test";
  return buf;
}

size_t OpenFds() {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
       it != std::filesystem::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

class CustomResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns_.ok()) GTEST_SKIP() << ns_.why();
    ns_.Run([&] {
      answering_ = std::make_unique<TestDNSServer>("127.0.0.1", false);
      answering6_ = std::make_unique<TestDNSServer>("::1", false);
      silent_ = std::make_unique<TestDNSServer>("127.0.0.2", true);
    });
    // Binding port 53 needs privilege.
    if (!answering_->ok() || !answering6_->ok() || !silent_->ok()) {
      GTEST_SKIP() << "cannot bind port 53";
    }
  }

  struct Outcome {
    base::Result<Addrs> result = base::Error::New("not run");
    std::chrono::nanoseconds elapsed{0};
    size_t fds_before = 0, fds_after = 0;
  };

  Outcome Resolve(const base::Context& ctx, const std::string& resolver,
                  const std::string& host) {
    Outcome out;
    ns_.Run([&] {
      out.fds_before = OpenFds();
      auto start = std::chrono::steady_clock::now();
      out.result = customResolve(ctx, resolver, host);
      out.elapsed = std::chrono::steady_clock::now() - start;
      out.fds_after = OpenFds();
    });
    return out;
  }

  NetnsThread ns_;
  std::unique_ptr<TestDNSServer> answering_, answering6_, silent_;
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
    size_t asked_before = c.server->questions().size();
    Outcome out = Resolve(base::Context::Background(), c.resolver, c.host);
    ASSERT_TRUE(out.result.has_value()) << out.result.error().message();
    Addrs got = *out.result;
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
  EXPECT_FALSE(silent_->questions().empty());
  EXPECT_EQ(out.fds_after, out.fds_before);
}

TEST_F(CustomResolveTest, CallerContextBoundsTheLookup) {
  {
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
  EXPECT_TRUE(out.result.error().IsErrno(ENETUNREACH))
      << out.result.error().message();
  EXPECT_EQ(out.fds_after, out.fds_before);
}

// The whole measurement through the real lookup, end to end.
TEST_F(CustomResolveTest, MeasuredThroughCollectLocalConditions) {
  TempRoot root;
  root.Write("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  TempRoot silent_root;
  silent_root.Write("/etc/resolv.conf", "nameserver 127.0.0.2\n");

  struct Case {
    std::string name;
    const TempRoot* root;
    bool measured;
  } cases[] = {{"answering", &root, true}, {"silent", &silent_root, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = std::make_shared<slog::RecordingHandler>();
    Options o = LocalOptions(base::Root(c.root->dir()));
    o.logger = slog::Logger(rec);
    o.resolve = customResolve;
    LocalConditions lc;
    ns_.Run([&] {
      Package p(std::move(o));
      lc = p.collectLocalConditions(base::Context::Background(), "lo");
    });
    if (c.measured) {
      EXPECT_GT(lc.DNSResolutionMs, 0);
      EXPECT_TRUE(rec->records().empty());
    } else {
      EXPECT_EQ(lc.DNSResolutionMs, -1);
      ASSERT_EQ(rec->records().size(), 1u);
      EXPECT_EQ(rec->records()[0].message, "DNS resolution measurement failed");
    }
  }
}

}  // namespace
}  // namespace lumor::stats
