// Cancellation context: a token passed down to every measurement, command and
// lookup. It carries an optional deadline and can be cancelled; a context
// derived from a parent ends when the parent ends, and its deadline is never
// later than the parent's.
//
//   base::ScopedContext ctx(parent, std::chrono::seconds(30));
//   Collect(ctx.context());   // everything below is bound by 30 s
//   // leaving the scope cancels ctx, on every way out
//
// Err() is empty while the context is live, then ErrCanceled() ("context
// canceled") or ErrDeadlineExceeded() ("context deadline exceeded"), which
// callers test with Error::Is.
#ifndef LUMOR_PKG_BASE_CONTEXT_H_
#define LUMOR_PKG_BASE_CONTEXT_H_

#include <chrono>
#include <memory>
#include <optional>

#include "pkg/base/error.h"

namespace lumor::base {

using SteadyTime = std::chrono::steady_clock::time_point;

const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();

  // The deadline, if this context or an ancestor has one (the earliest).
  std::optional<SteadyTime> Deadline() const;
  // Empty while live; otherwise why the context ended.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // Blocks until the context ends or `timeout` has passed, whichever comes
  // first, and returns Err().
  std::optional<Error> WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  friend class ScopedContext;
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Owns a context derived from a parent (with an optional timeout) and cancels
// it when it goes out of scope.
class ScopedContext {
 public:
  explicit ScopedContext(const Context& parent);
  ScopedContext(const Context& parent, std::chrono::nanoseconds timeout);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

  const Context& context() const { return ctx_; }
  operator const Context&() const { return ctx_; }  // NOLINT
  // Ends the context with ErrCanceled() (no effect if it already ended).
  void Cancel();

 private:
  Context ctx_;
};

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_CONTEXT_H_
