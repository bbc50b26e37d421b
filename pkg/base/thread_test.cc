#include "pkg/base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <memory>

namespace lumor::base {
namespace {

// The stack a thread actually got, as the thread itself sees it.
std::size_t OwnStackSize() {
  pthread_attr_t attr;
  // Returning 0 on failure makes the callers' lower-bound checks fail.
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  (void)::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return size;
}

TEST(ThreadTest, RunsWithTheStackAskedFor) {
  for (std::size_t want : {std::size_t{64} << 10, kSmallStack}) {
    std::size_t got = 0;
    Thread t(want, [&got] { got = OwnStackSize(); });
    t.join();
    EXPECT_GE(got, want);
#if !defined(__SANITIZE_THREAD__)
    // Far below the 8 MiB default: at most a guard page and rounding more
    // than the size asked for, or than the system's minimum where that is
    // larger (128 KiB on arm64). (ThreadSanitizer enlarges every stack for
    // its own bookkeeping.)
    const std::size_t floor =
        std::max(want, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    EXPECT_LT(got, floor + (64 << 10)) << want;
#endif
  }
}

TEST(ThreadTest, LiveStacksCountRunningThreadsOnly) {
  const ThreadStacks before = LiveThreadStacks();
  std::promise<void> release;
  // std::function needs a copyable callable, so the lambda holds a shared_future; a plain future
  // can only be moved.
  std::shared_future<void> go = release.get_future().share();
  Thread t(kSmallStack, [go] { go.wait(); });
  // The constructor has already counted the thread, so there is no need to wait until it runs.
  const ThreadStacks running = LiveThreadStacks();
  EXPECT_EQ(running.threads, before.threads + 1);
  // The stack and its guard page.
  EXPECT_GE(running.bytes - before.bytes, kSmallStack);
  EXPECT_LE(running.bytes - before.bytes, kSmallStack + (64 << 10));
  release.set_value();
  t.join();
  // The thread counts itself out before it exits, so the totals are settled once join returns.
  const ThreadStacks after = LiveThreadStacks();
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.bytes, before.bytes);
}

TEST(ThreadTest, TooSmallAStackIsRaisedToTheMinimum) {
  std::size_t got = 0;
  // One byte is below any system minimum, which forces the constructor to raise it.
  Thread t(1, [&got] { got = OwnStackSize(); });
  t.join();
  const long min_stack = PTHREAD_STACK_MIN;
  EXPECT_GE(got, static_cast<std::size_t>(min_stack));
}

TEST(ThreadTest, JoinDetachAndMove) {
  std::atomic<int> runs{0};
  Thread a(kSmallStack, [&runs] { ++runs; });
  EXPECT_TRUE(a.joinable());
  Thread b = std::move(a);
  EXPECT_FALSE(a.joinable());
  ASSERT_TRUE(b.joinable());
  b.join();
  EXPECT_FALSE(b.joinable());
  EXPECT_EQ(runs.load(), 1);
  // The first join cleared the joinable state, so a second one throws instead of reaching
  // pthread_join.
  EXPECT_THROW(b.join(), std::system_error);

  // Shared ownership keeps the promise alive for the detached thread, which may still be inside
  // set_value when the test returns.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  Thread c(kSmallStack, [done] { done->set_value(); });
  c.detach();
  EXPECT_FALSE(c.joinable());
  // A detached thread cannot be joined, so the future shows that it ran, with a limit so that a
  // failure does not hang.
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
}

}  // namespace
}  // namespace lumor::base
