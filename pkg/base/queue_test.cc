/*
 * Runs BoundedQueue through filling, draining, blocking and closing, partly with a second thread
 * on the other end. The threaded tests hold under either scheduling: their expected results are
 * the same whether the helper blocks first or arrives late. Helpers capture the local queue by
 * reference, so each is joined before its test returns.
 */
#include "pkg/base/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace lumor::base {
namespace {

TEST(BoundedQueueTest, FirstInFirstOutWithinCapacity) {
  BoundedQueue<int> q(3);
  EXPECT_EQ(q.capacity(), 3u);
  EXPECT_TRUE(q.Send(1));
  EXPECT_TRUE(q.TrySend(2));
  EXPECT_TRUE(q.Send(3));
  EXPECT_FALSE(q.TrySend(4));  // full
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.Receive(), 1);
  EXPECT_TRUE(q.TrySend(4));
  EXPECT_EQ(q.Receive(), 2);
  EXPECT_EQ(q.Receive(), 3);
  EXPECT_EQ(q.Receive(), 4);
  EXPECT_EQ(q.size(), 0u);
}

TEST(BoundedQueueTest, BlockedSenderGoesOnWhenRoomIsMade) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.Send(1));
  // Item 1 holds the only slot, so 2 can enter only after the first Receive, and the order 1, 2 is
  // fixed.
  std::thread sender([&] { EXPECT_TRUE(q.Send(2)); });  // waits for room
  EXPECT_EQ(q.Receive(), 1);
  EXPECT_EQ(q.Receive(), 2);  // waits for the sender
  sender.join();
}

TEST(BoundedQueueTest, SendWaitsWhileFull) {
  BoundedQueue<std::string> q(2);
  ASSERT_TRUE(q.Send("a"));
  ASSERT_TRUE(q.Send("b"));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(q.Send("c"));
    sent = true;
  });
  // Whatever the scheduling, the third send cannot complete before a receive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(q.size(), 2u);
  // Frees one slot and wakes the sender; the join then guarantees that "c" is queued and `sent` is
  // set.
  EXPECT_EQ(q.Receive(), "a");
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(q.Receive(), "b");
  EXPECT_EQ(q.Receive(), "c");
}

TEST(BoundedQueueTest, TryReceiveNeverWaitsAndMakesRoom) {
  BoundedQueue<int> q(1);
  EXPECT_EQ(q.TryReceive(), std::nullopt);  // empty: returns at once
  ASSERT_TRUE(q.Send(1));
  std::thread sender([&] { EXPECT_TRUE(q.Send(2)); });  // waits for room
  // The sender is released by TryReceive as by Receive.
  EXPECT_EQ(q.TryReceive(), 1);
  // TryReceive would not wait for 2, so the join must come first.
  sender.join();
  EXPECT_EQ(q.TryReceive(), 2);
  q.Close();
  EXPECT_EQ(q.TryReceive(), std::nullopt);
}

TEST(BoundedQueueTest, CloseWakesWaitersAndDrains) {
  BoundedQueue<int> q(1);
  // Close satisfies the wait condition with nothing queued, so Receive returns empty even if it
  // starts after the close.
  std::thread receiver([&] { EXPECT_EQ(q.Receive(), std::nullopt); });
  q.Close();
  receiver.join();

  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.Send(7));
  // Nothing is received before the close, so 8 never finds room and Send can only return false.
  std::thread sender([&] { EXPECT_FALSE(full.Send(8)); });
  full.Close();
  sender.join();
  EXPECT_FALSE(full.Send(9));
  EXPECT_EQ(full.Receive(), 7);  // queued before the close
  EXPECT_EQ(full.Receive(), std::nullopt);
}

}  // namespace
}  // namespace lumor::base
