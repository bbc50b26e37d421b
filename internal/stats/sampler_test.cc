// The sampler: the current record, the agent-traffic queue and the exchange
// of the record that snapshots make.
#include "internal/stats/sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace lumor::stats {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the sampler on the calling thread until everything posted so far is
// added, then reopens the queue.
void Drain(Sampler& p) { p.addPending(); }

// Takes the current record away and puts a fresh one in its place, as a
// snapshot does.
std::unique_ptr<Stats> Swap(Sampler& p) { return p.swapCurrent(); }

std::unique_ptr<Sampler> Make() { return std::make_unique<Sampler>(); }

struct Agent {
  std::uint64_t bytes_recv, pkts_recv, bytes_sent, pkts_sent;
  bool operator==(const Agent&) const = default;
};
Agent AgentOf(const Stats& s) {
  return {s.AgentNetBytesRecv, s.AgentNetPktsRecv, s.AgentNetBytesSent,
          s.AgentNetPktsSent};
}

TEST(SamplerTest, SamplerAddsByType) {
  struct Case {
    const char* name;
    std::vector<NewStats> posted;
    Agent want;
  };
  const std::uint64_t kMax = ~std::uint64_t{0};
  const Case cases[] = {
      {"nothing posted", {}, {0, 0, 0, 0}},
      {"received then sent", {{0, 1500, 1}, {1, 60, 1}}, {1500, 1, 60, 1}},
      {"other types change nothing",
       {{2, 9, 9}, {255, 7, 7}, {17, 1, 1}},
       {0, 0, 0, 0}},
      {"sums",
       {{0, 100, 1}, {0, 200, 2}, {1, 5, 1}, {9, 1, 1}, {1, 6, 3}},
       {300, 3, 11, 4}},
      {"additions wrap",
       {{0, kMax, kMax}, {0, 3, 2}, {1, kMax, 0}, {1, 1, 0}},
       {2, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Make();
    for (const NewStats& m : c.posted) p->Post(m);
    Drain(*p);
    EXPECT_EQ(AgentOf(p->current()), c.want);
  }
}

TEST(SamplerTest, MessagePostedAfterSwapLandsInTheNextRecord) {
  auto p = Make();
  p->Post({0, 1500, 1});
  p->Post({1, 60, 1});
  Drain(*p);
  auto first = Swap(*p);
  p->Post({0, 40, 2});
  Drain(*p);
  auto second = Swap(*p);
  EXPECT_EQ(AgentOf(*first), (Agent{1500, 1, 60, 1}));
  EXPECT_EQ(AgentOf(*second), (Agent{40, 2, 0, 0}));
  EXPECT_EQ(AgentOf(p->current()), (Agent{0, 0, 0, 0}));
}

TEST(SamplerTest, PosterWaitsWhileTheQueueIsFull) {
  auto p = Make();
  constexpr size_t kCapacity = Sampler::kNewStatsQueueSize;
  std::atomic<size_t> posted{0};
  std::thread poster([&] {
    for (size_t i = 0; i < kCapacity + 1; ++i) {
      p->Post({0, 1, 1});
      ++posted;
    }
  });
  // Nobody receives: the poster fills the queue and then waits.
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (posted.load() < kCapacity &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(posted.load(), kCapacity);
  EXPECT_EQ(p->pending(), kCapacity);
  // Taking the pending messages makes room for the last one.
  Drain(*p);
  poster.join();
  Drain(*p);
  EXPECT_EQ(p->pending(), 0u);
  EXPECT_EQ(AgentOf(p->current()), (Agent{kCapacity + 1, kCapacity + 1, 0, 0}));
}

TEST(SamplerTest, PostAfterCloseIsDropped) {
  auto p = Make();
  p->closeNewStatsQueue();
  p->Post({0, 1, 1});
  p->newStatsLoop();  // returns at once: closed and empty
  EXPECT_EQ(AgentOf(p->current()), (Agent{0, 0, 0, 0}));
}

// Posters, the sampler and snapshots' swaps at once: no message is lost or
// counted twice, whatever record it lands in.
TEST(SamplerTest, ConcurrentPostsAndSwapsCountEveryMessageOnce) {
  auto p = Make();
  std::thread sampler([&] { p->newStatsLoop(); });
  constexpr int kPerPoster = 4000;
  std::vector<std::thread> posters;
  for (int t = 0; t < 2; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPerPoster; ++i) {
        p->Post({0, 3, 1});
        p->Post({1, 5, 2});
        p->Post({7, 100, 100});
      }
    });
  }
  std::vector<std::unique_ptr<Stats>> closed;
  for (int i = 0; i < 300; ++i) closed.push_back(Swap(*p));
  for (auto& t : posters) t.join();
  p->closeNewStatsQueue();
  sampler.join();
  closed.push_back(Swap(*p));

  Agent sum{0, 0, 0, 0};
  for (const auto& s : closed) {
    sum.bytes_recv += s->AgentNetBytesRecv;
    sum.pkts_recv += s->AgentNetPktsRecv;
    sum.bytes_sent += s->AgentNetBytesSent;
    sum.pkts_sent += s->AgentNetPktsSent;
  }
  const std::uint64_t n = 2 * kPerPoster;
  EXPECT_EQ(sum, (Agent{3 * n, n, 5 * n, 2 * n}));
}

}  // namespace
}  // namespace lumor::stats
