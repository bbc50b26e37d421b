/*
 * Contexts form a tree: a child holds its parent strongly, and the parent lists its children
 * weakly. Ending a state stores the first reason, wakes its waiters and passes the reason down. No
 * timer runs, so a passed deadline is recorded only when Check next looks at the clock.
 */
#include "pkg/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace lumor::base {

const Error& ErrCanceled() {
  static const Error* e = new Error(Error::New("context canceled"));
  return *e;
}

const Error& ErrDeadlineExceeded() {
  static const Error* e = new Error(Error::New("context deadline exceeded"));
  return *e;
}

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<SteadyTime> deadline;  // own deadline merged with parent's

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Error> err;  // set once, never cleared
  // Weak, since each child already owns its parent; strong links both ways would never be freed.
  std::vector<std::weak_ptr<State>> children;

  void End(const Error& why) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      kids.swap(children);
    }
    cv.notify_all();
    // Runs with mu released, so no thread holds two states' locks at once.
    for (auto& w : kids) {
      if (auto kid = w.lock()) kid->End(why);
    }
  }

  std::optional<Error> Check() {
    {
      std::lock_guard lock(mu);
      if (err) return err;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      End(ErrDeadlineExceeded());
    } else if (parent) {
      // Catches a parent that has ended but whose End has not reached this state yet.
      if (auto perr = parent->Check()) End(*perr);
    }
    // Reads err again because another thread's End may have won; its reason is the one kept.
    std::lock_guard lock(mu);
    return err;
  }
};

Context Context::Background() {
  static const std::shared_ptr<State>* s =
      new std::shared_ptr<State>(std::make_shared<State>());
  return Context(*s);
}

std::optional<SteadyTime> Context::Deadline() const { return state_->deadline; }

std::optional<Error> Context::Err() const { return state_->Check(); }

std::optional<Error> Context::WaitFor(std::chrono::nanoseconds timeout) const {
  SteadyTime until =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  // Nothing notifies cv at the deadline, so the wait itself must stop there.
  if (state_->deadline) until = std::min(until, *state_->deadline);
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, until, [&] { return state_->err.has_value(); });
  }
  // The lock is released by now; Check takes mu again.
  return Err();
}

ScopedContext::ScopedContext(const Context& parent)
    : ctx_(std::make_shared<Context::State>()) {
  ctx_.state_->parent = parent.state_;
  ctx_.state_->deadline = parent.state_->deadline;
  {
    std::lock_guard lock(parent.state_->mu);
    if (!parent.state_->err) {
      auto& kids = parent.state_->children;
      // Drops dead entries, or a long-lived parent's list would keep growing.
      std::erase_if(kids, [](const std::weak_ptr<Context::State>& w) {
        return w.expired();
      });
      kids.push_back(ctx_.state_);
    }
  }
  // A parent that had already ended did not register this child, so its reason is copied here.
  if (auto perr = parent.Err()) ctx_.state_->End(*perr);
}

ScopedContext::ScopedContext(const Context& parent,
                             std::chrono::nanoseconds timeout)
    : ScopedContext(parent) {
  SteadyTime d =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  // Only ever shortens: with 10 s left on the parent, a 30 s timeout still ends after 10 s.
  if (!ctx_.state_->deadline || d < *ctx_.state_->deadline)
    ctx_.state_->deadline = d;
}

ScopedContext::~ScopedContext() { Cancel(); }

void ScopedContext::Cancel() { ctx_.state_->End(ErrCanceled()); }

}  // namespace lumor::base
