/*
 * Checks the queue's order and both of its waits, with one extra thread in each test.
 */
#include "logging/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumor::logging {
namespace {

TEST(BoundedQueueTest, FifoAndPushWaitsForRoom) {
  BoundedQueue<int> q(2);
  q.Push(1);
  q.Push(2);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    q.Push(3);
    pushed = true;
  });
  // Whatever the scheduling, the third push cannot complete before a pop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(q.size(), 2u);
  // Taking 1 makes room for 3. The producer is joined before `pushed` is read, so the flag is set
  // by then.
  EXPECT_EQ(q.Pop(), 1);
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(q.Pop(), 2);
  EXPECT_EQ(q.Pop(), 3);
}

TEST(BoundedQueueTest, PopWaitsForAnItem) {
  BoundedQueue<std::string> q(1);
  std::string got;
  // Pop may start before or after the Push; the result is the same, and `got` is read only after
  // the join.
  std::thread consumer([&] { got = q.Pop(); });
  q.Push("x");
  consumer.join();
  EXPECT_EQ(got, "x");
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
}  // namespace lumor::logging
