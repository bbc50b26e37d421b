/*
 * Exercises how a context ends, by cancellation, by deadline or by leaving its scope, and how that
 * end travels from parent to child. Trees of ScopedContext are built on Context::Background() or
 * on another's context(), then observed through Done, Err, Deadline and WaitFor. Deadlines of an
 * hour or more must not fire during a test, while those of one millisecond are awaited for up to
 * kBound instead of being timed exactly.
 */
#include "pkg/base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace lumor::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough never to be reached by a passing test; only bounds a failing one.
constexpr auto kBound = seconds(20);

TEST(ContextTest, ErrorTexts) {
  EXPECT_EQ(ErrCanceled().message(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded().message(), "context deadline exceeded");
  // Is() compares nodes, not texts, so the two reasons need separate nodes.
  EXPECT_FALSE(ErrCanceled().Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Done());
  { ScopedContext child(bg); }  // a child's end must not reach its parent
  EXPECT_FALSE(Context::Background().Done());
}

TEST(ContextTest, DeadlineEndsContext) {
  ScopedContext ctx(Context::Background(), milliseconds(1));
  ASSERT_TRUE(ctx.context().Deadline().has_value());
  std::optional<Error> err = ctx.context().WaitFor(kBound);
  ASSERT_TRUE(err.has_value());
  // Holds only if ErrDeadlineExceeded() hands out the same node on each call; a fresh Error with
  // equal text would fail.
  EXPECT_TRUE(err->Is(ErrDeadlineExceeded()));
  EXPECT_EQ(err->message(), "context deadline exceeded");
  // The first reason sticks: a later cancel does not change it.
  ctx.Cancel();
  EXPECT_TRUE(ctx.context().Err()->Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, DerivedDeadlineNeverLaterThanParents) {
  ScopedContext parent(Context::Background(), hours(1));
  const SteadyTime parent_deadline = *parent.context().Deadline();

  ScopedContext longer(parent.context(), hours(2));
  // Exact equality: the parent's time point must be taken over as it is, not computed again from a
  // later now.
  EXPECT_EQ(longer.context().Deadline(), parent_deadline);

  ScopedContext plain(parent.context());
  EXPECT_EQ(plain.context().Deadline(), parent_deadline);

  ScopedContext shorter(parent.context(), seconds(30));
  ASSERT_TRUE(shorter.context().Deadline().has_value());
  EXPECT_LT(*shorter.context().Deadline(), parent_deadline);

  // The nearest limit counts: three hours are asked for, but the thirty seconds of the direct
  // parent win.
  ScopedContext grandchild(shorter.context(), hours(3));
  EXPECT_EQ(grandchild.context().Deadline(), shorter.context().Deadline());
}

TEST(ContextTest, ParentDeadlineEndsChild) {
  ScopedContext parent(Context::Background(), milliseconds(1));
  // The child's own hour lies far beyond kBound, so an end within the wait can come only from the
  // parent.
  ScopedContext child(parent.context(), hours(1));
  std::optional<Error> err = child.context().WaitFor(kBound);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, CancelReachesEveryDescendantButNotTheParent) {
  ScopedContext root(Context::Background());
  ScopedContext parent(root.context());
  ScopedContext child(parent.context());
  ScopedContext grandchild(child.context(), hours(1));
  ScopedContext sibling(root.context());

  parent.Cancel();
  // Err() is read with no wait, so Cancel() must have reached the whole subtree by the time it
  // returns.
  for (const ScopedContext* c : {&parent, &child, &grandchild}) {
    std::optional<Error> err = c->context().Err();
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Is(ErrCanceled()));
  }
  EXPECT_FALSE(root.context().Done());
  EXPECT_FALSE(sibling.context().Done());
}

TEST(ContextTest, ChildCancelLeavesParentLive) {
  ScopedContext parent(Context::Background());
  ScopedContext child(parent.context());
  child.Cancel();
  EXPECT_TRUE(child.context().Done());
  EXPECT_FALSE(parent.context().Done());
}

TEST(ContextTest, DerivingFromEndedParentIsEndedAtOnce) {
  ScopedContext parent(Context::Background());
  parent.Cancel();
  // The hour is still unspent, so the reason must be the parent's cancellation and not a deadline.
  ScopedContext child(parent.context(), hours(1));
  ASSERT_TRUE(child.context().Err().has_value());
  EXPECT_TRUE(child.context().Err()->Is(ErrCanceled()));
}

TEST(ContextTest, ScopeExitCancels) {
  std::optional<Context> kept;
  {
    ScopedContext scoped(Context::Background(), hours(1));
    // The copy outlives scoped, so the state it reads must not depend on the ScopedContext still
    // existing.
    kept = scoped.context();
    EXPECT_FALSE(kept->Done());
  }
  ASSERT_TRUE(kept->Err().has_value());
  EXPECT_TRUE(kept->Err()->Is(ErrCanceled()));
}

TEST(ContextTest, ScopeExitByExceptionCancels) {
  std::optional<Context> kept;
  try {
    ScopedContext scoped(Context::Background());
    kept = scoped.context();
    // Unwinding destroys scoped before the handler runs; without a matching handler the program
    // could terminate without unwinding.
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->Done());
}

TEST(ContextTest, WaitForWakesOnCancelFromAnotherThread) {
  ScopedContext parent(Context::Background());
  ScopedContext child(parent.context());
  // The cancel may land before or during the wait below, and both orders must give the same
  // result.
  std::thread canceller([&] { parent.Cancel(); });
  std::optional<Error> err = child.context().WaitFor(kBound);
  // Join before the assertions: a failing ASSERT returns at once, and destroying a joinable
  // std::thread terminates the program.
  canceller.join();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrCanceled()));
}

TEST(ContextTest, WaitForReturnsEmptyWhenStillLive) {
  ScopedContext ctx(Context::Background(), hours(1));
  // Empty means that the wait ran out first, one millisecond against an hour.
  EXPECT_FALSE(ctx.context().WaitFor(milliseconds(1)).has_value());
}

}  // namespace
}  // namespace lumor::base
