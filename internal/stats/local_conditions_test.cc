/*
 * Runs the collector over fixture trees and fake dependencies and checks the resolver it picks,
 * the lookup time it reports and its count of up-state changes. Table-driven tests build a fresh
 * collector for each case, since the flap count lives in the collector and would leak from one
 * case into the next. Where several snapshots matter, one collector is called repeatedly while a
 * shared variable changes what the fake interface table answers. A recording log handler tells a
 * failed measurement from a plain negative answer. The last test swaps the fakes for the real
 * lookups inside a network namespace.
 */
#include "internal/stats/local_conditions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "internal/utils/dns.h"
#include "internal/utils/exec.h"
#include "pkg/slog/recording.h"
#include "tests/support/dns_responders.h"
#include "tests/support/netns_testutil.h"

namespace lumor::stats {
namespace {

using testsupport::TempRoot;

using Addrs = std::vector<std::string>;

// The collector's dependencies over `root` with every outside contact left
// at its inert default: no lookup reaches the network.
LocalConditionsDeps LocalDeps(base::Root root) {
  LocalConditionsDeps o;
  o.root = std::move(root);
  return o;
}

// The tree need not exist: a name without a directory gives a root whose resolv.conf can't be
// opened, which the tests use to get an empty resolver.
base::Root ResolvTree(const std::string& name) {
  return base::Root(std::string(TESTDATA_DIR) + "/resolv/" + name);
}

// ---- Resolver address
// ---------------------------------------------------------

TEST(GetDNSResolverTest, FixtureTrees) {
  // A tree without a nameserver and a missing tree both want an empty string, so a caller can't
  // tell the two apart by the result.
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
    LocalConditionsCollector p(LocalDeps(ResolvTree(c.tree)));
    EXPECT_EQ(p.getDNSResolver(base::Context::Background()), c.want);
  }
}

// ---- Resolution time
// ------------------------------------------------------------

TEST(CollectLocalConditionsTest, LookupThroughTheFirstResolver) {
  struct Call {
    std::string resolver, host;
  };
  // With an empty resolver the collector skips the lookup, so "no_nameserver" wants no call and -1
  // even though its lookup would succeed, and nothing is logged. "commented" with a failing lookup
  // also ends at -1, but after one call and with one record.
  struct Case {
    std::string tree;
    bool lookup_ok;
    bool want_call;
    bool want_ms;  // a measured time (>= 0) rather than -1
    // Compared with the number of records of every level, so an unexpected warning fails the case
    // too.
    size_t debug_records;
  } cases[] = {
      {"commented", true, true, true, 0},
      {"commented", false, true, false, 1},
      {"no_nameserver", true, false, false, 0},
      {"does_not_exist", true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree + (c.lookup_ok ? " ok" : " failing"));
    // Shared, because the lambda that fills it is moved into the collector while the test still
    // reads it afterwards.
    auto calls = std::make_shared<std::vector<Call>>();
    auto rec = std::make_shared<slog::RecordingHandler>();
    LocalConditionsDeps o = LocalDeps(ResolvTree(c.tree));
    o.logger = slog::Logger(rec);
    o.resolve = [calls, ok = c.lookup_ok](
                    const base::Context&, const std::string& resolver,
                    const std::string& host) -> base::Result<Addrs> {
      calls->push_back({resolver, host});
      if (!ok) return base::Error::New("lookup example.com: timeout");
      return Addrs{"192.0.2.1"};
    };
    LocalConditionsCollector p(std::move(o));
    LocalConditions lc =
        p.collectLocalConditions(base::Context::Background(), "");
    // Fatal on a mismatch, because the lines below index the first call.
    ASSERT_EQ(calls->size(), c.want_call ? 1u : 0u);
    if (c.want_call) {
      EXPECT_EQ((*calls)[0].resolver, "10.0.0.3");
      EXPECT_EQ((*calls)[0].host, utils::kDNSProbeHost);
      EXPECT_EQ(lc.DNSResolver, "10.0.0.3");
    }
    if (c.want_ms) {
      // Zero is accepted: the fake lookup returns at once and may take less than a microsecond.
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
  // The down value is a nonzero flag word, so a check for any flag at all, rather than for the
  // administrative bit, would fail here.
  const State up = utils::kFlagUp | utils::kFlagRunning,
              down = utils::kFlagBroadcast;
  // Carrier without the administrative flag is still down.
  const State running_only = utils::kFlagRunning;
  // The three vectors run in parallel, one entry per snapshot, and must be equally long. In
  // "disappearing interface" the first up sets the baseline (0), the loss counts as a change to
  // down (1), the second absence changes nothing (1) and the return counts again (2).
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
    auto lookups = std::make_shared<size_t>(0);
    // Without a resolver no DNS lookup is tried, which leaves the interface as the only thing
    // measured.
    LocalConditionsDeps o = LocalDeps(ResolvTree("does_not_exist"));
    o.interface_by_name = [current, lookups](std::string_view name)
        -> base::Result<std::optional<utils::Interface>> {
      ++*lookups;
      utils::Interface i;
      i.name = std::string(name);
      // Loopback is up in every snapshot, so asking for the wrong name would show up as a wrong
      // state in the down snapshots.
      if (name == "lo") {
        i.flags = utils::kFlagUp;
        return std::optional<utils::Interface>(i);
      }
      // Absence is a successful result holding an empty optional. The collector takes it as down,
      // unlike an error, which keeps the last state.
      if (name != "eth0" || !*current) return std::optional<utils::Interface>();
      i.flags = **current;
      return std::optional<utils::Interface>(i);
    };
    LocalConditionsCollector p(std::move(o));
    for (size_t i = 0; i < c.states.size(); ++i) {
      *current = c.states[i];
      LocalConditions lc =
          p.collectLocalConditions(base::Context::Background(), "eth0");
      EXPECT_EQ(lc.InterfaceUp, c.want_up[i]) << "snapshot " << i;
      EXPECT_EQ(lc.InterfaceFlaps, c.want_flaps[i]) << "snapshot " << i;
    }
    // Exactly one table lookup per snapshot, whatever the state.
    EXPECT_EQ(*lookups, c.states.size());
  }
}

// A listing of the interface table that fails (a netlink reply lost to
// ENOBUFS, no socket) is a failed measurement, not a missing interface: a
// Warn with "error", the up state keeps its last value and no flap counts.
TEST(CollectLocalConditionsTest, AFailedListingIsNoFlap) {
  enum Table { kUp, kDown, kMissing, kFails };
  // A failed listing bypasses the flap counter. In "fails first" the state is the initial false,
  // the following up is the first observation and counts 0, and only the change to down gives 1.
  // In the last case the failure after the loss repeats false and 1, and the return makes 2.
  struct Case {
    std::string name;
    std::vector<Table> tables;
    std::vector<bool> want_up;
    std::vector<Word> want_flaps;
  } cases[] = {
      {"fails in the second snapshot",
       {kUp, kFails, kUp},
       {true, true, true},
       {0, 0, 0}},
      {"fails while down",
       {kDown, kFails, kDown},
       {false, false, false},
       {0, 0, 0}},
      {"fails first: nothing seen yet, the next counts nothing",
       {kFails, kUp, kDown},
       {false, true, false},
       {0, 0, 1}},
      {"missing from a listing that worked is down",
       {kUp, kMissing, kFails, kUp},
       {true, false, false, true},
       {0, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto current = std::make_shared<Table>(kUp);
    auto rec = std::make_shared<slog::RecordingHandler>();
    LocalConditionsDeps o = LocalDeps(ResolvTree("does_not_exist"));
    o.logger = slog::Logger(rec);
    o.interface_by_name = [current](std::string_view name)
        -> base::Result<std::optional<utils::Interface>> {
      if (*current == kFails)
        return base::Error::FromErrno(ENOBUFS, "netlink receive");
      if (*current == kMissing || name != "wlan0")
        return std::optional<utils::Interface>();
      utils::Interface i;
      i.name = "wlan0";
      i.flags = *current == kUp ? unsigned{utils::kFlagUp} : 0u;
      return std::optional<utils::Interface>(i);
    };
    LocalConditionsCollector p(std::move(o));
    // Guards the table itself: a case without a failing snapshot would pass without testing the
    // failure path.
    size_t failed = 0;
    for (size_t i = 0; i < c.tables.size(); ++i) {
      *current = c.tables[i];
      // Emptied before each snapshot so that the records checked below belong to this one alone.
      rec->Clear();
      LocalConditions lc =
          p.collectLocalConditions(base::Context::Background(), "wlan0");
      EXPECT_EQ(lc.InterfaceUp, c.want_up[i]) << "snapshot " << i;
      EXPECT_EQ(lc.InterfaceFlaps, c.want_flaps[i]) << "snapshot " << i;
      auto records = rec->records();
      // A missing interface is among these: it counts as down but logs nothing.
      if (c.tables[i] != kFails) {
        EXPECT_TRUE(records.empty()) << "snapshot " << i;
        continue;
      }
      ++failed;
      ASSERT_EQ(records.size(), 1u) << "snapshot " << i;
      EXPECT_EQ(records[0].level, slog::Level::kWarn);
      EXPECT_EQ(records[0].message, "Unable to list network interfaces");
      auto iface = slog::RecordingHandler::Find(records[0], "iface");
      auto error = slog::RecordingHandler::Find(records[0], "error");
      ASSERT_TRUE(iface && error);
      EXPECT_EQ(iface->string(), "wlan0");
      // Only the system's text for ENOBUFS is looked for, so the wording around it may change.
      EXPECT_NE(error->string().find("No buffer space available"),
                std::string::npos)
          << error->string();
    }
    EXPECT_GT(failed, 0u);
  }
}

// The fake would report an up interface, so both checks fail if an empty name ever reaches the
// table.
TEST(CollectLocalConditionsTest, EmptyInterfaceNameIsDownWithoutLookup) {
  bool asked = false;
  LocalConditionsDeps o = LocalDeps(ResolvTree("does_not_exist"));
  o.interface_by_name =
      [&asked](
          std::string_view) -> base::Result<std::optional<utils::Interface>> {
    asked = true;
    utils::Interface i;
    i.flags = utils::kFlagUp;
    return std::optional<utils::Interface>(i);
  };
  LocalConditionsCollector p(std::move(o));
  EXPECT_FALSE(
      p.collectLocalConditions(base::Context::Background(), "").InterfaceUp);
  EXPECT_FALSE(asked);
}

// ---- The measurement through the real lookup, against responders in a
// private network namespace

// Responders on 127.0.0.1 and (silent) 127.0.0.2.
class CustomResolveTest : public testsupport::DNSRespondersTest {};

// The whole measurement through the real lookup, end to end.
TEST_F(CustomResolveTest, MeasuredThroughCollectLocalConditions) {
  TempRoot root;
  root.Write("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  TempRoot silent_root;
  silent_root.Write("/etc/resolv.conf", "nameserver 127.0.0.2\n");

  // Points at the temporary roots above, which must outlive the loop.
  struct Case {
    std::string name;
    const TempRoot* root;
    bool measured;
  } cases[] = {{"answering", &root, true}, {"silent", &silent_root, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = std::make_shared<slog::RecordingHandler>();
    LocalConditionsDeps o = LocalDeps(base::Root(c.root->dir()));
    o.logger = slog::Logger(rec);
    o.resolve = utils::customResolve;
    o.interface_by_name = utils::InterfaceByName;
    LocalConditions lc;
    // The collector is built and run inside the namespace, where the responders listen. The result
    // is declared outside so that it can be checked afterwards. Its up state is not checked, but a
    // failed listing of "lo" would add a warning and break the record counts below.
    ns_.Run([&] {
      LocalConditionsCollector p(std::move(o));
      lc = p.collectLocalConditions(base::Context::Background(), "lo");
    });
    if (c.measured) {
      // Strictly positive, unlike with the fake lookup: a real exchange with a responder takes
      // measurable time.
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
