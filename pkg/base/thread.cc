/*
 * Starts pthreads with a chosen stack size and keeps process-wide totals of running threads and
 * their stack memory. The constructor adds a thread to the totals and hands its body over in a
 * heap-allocated Start; Run takes ownership of that, and Counted takes the thread out again when
 * it ends. If creation fails, the constructor undoes the count itself. The handle only tracks
 * whether a join or detach is still due.
 */
#include "pkg/base/thread.h"

#include <limits.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace lumor::base {

namespace {

std::atomic<std::size_t> live_threads{0};
std::atomic<std::size_t> live_stack_bytes{0};

struct Start {
  std::function<void()> body;
  std::size_t mapped;  // stack and guard
};

// Counts the thread out on every way out of its body, thread cancellation
// included.
struct Counted {
  std::size_t mapped;
  ~Counted() {
    live_stack_bytes.fetch_sub(mapped);
    live_threads.fetch_sub(1);
  }
};

// Locals die in reverse order, so the thread is counted out before its body and captures are
// destroyed.
void* Run(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  Counted counted{start->mapped};
  start->body();
  return nullptr;
}

// call_once keeps threads being started at the same time from repeating the mallopt call.
void OneMallocArena() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  static std::once_flag once;
  std::call_once(once, [] { (void)::mallopt(M_ARENA_MAX, 1); });
#endif
}

}  // namespace

Thread::Thread(std::size_t stack_size, std::function<void()> body) {
  OneMallocArena();
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0)
    throw std::system_error(err, std::generic_category(), "pthread_attr_init");
  // A call of sysconf in newer C libraries, hence not a constant.
  const long min_stack = PTHREAD_STACK_MIN;
  // pthread_attr_setstacksize refuses sizes below the minimum, so a request for 1 byte is raised
  // first.
  if (min_stack > 0 && stack_size < static_cast<std::size_t>(min_stack))
    stack_size = static_cast<std::size_t>(min_stack);
  // The error is held back, not thrown here, so that the attributes are destroyed and the totals
  // restored on one path.
  int err = ::pthread_attr_setstacksize(&attr, stack_size);
  std::size_t guard = 0;
  if (::pthread_attr_getguardsize(&attr, &guard) != 0) guard = 0;
  auto arg =
      std::make_unique<Start>(Start{std::move(body), stack_size + guard});
  // Counting must come before pthread_create: a short thread could otherwise subtract first and
  // wrap the unsigned totals.
  live_threads.fetch_add(1);
  live_stack_bytes.fetch_add(arg->mapped);
  if (err == 0) err = ::pthread_create(&id_, &attr, Run, arg.get());
  ::pthread_attr_destroy(&attr);
  if (err != 0) {
    live_stack_bytes.fetch_sub(arg->mapped);
    live_threads.fetch_sub(1);
    throw std::system_error(err, std::generic_category(), "pthread_create");
  }
  arg.release();  // the thread owns it now
  joinable_ = true;
}

// The source is left not joinable, so its destructor does not end the process.
Thread::Thread(Thread&& other) noexcept
    : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}

// Ends the process if this handle still has a thread to join or detach.
Thread& Thread::operator=(Thread&& other) noexcept {
  if (joinable_) std::terminate();
  id_ = other.id_;
  joinable_ = std::exchange(other.joinable_, false);
  return *this;
}

Thread::~Thread() {
  if (joinable_) std::terminate();
}

void Thread::join() {
  if (!joinable_)
    throw std::system_error(EINVAL, std::generic_category(), "join");
  if (int err = ::pthread_join(id_, nullptr); err != 0)
    throw std::system_error(err, std::generic_category(), "pthread_join");
  // Cleared only after success, so a failed pthread_join leaves the handle joinable.
  joinable_ = false;
}

// A detached thread stays in the totals until its body ends.
void Thread::detach() {
  if (!joinable_)
    throw std::system_error(EINVAL, std::generic_category(), "detach");
  if (int err = ::pthread_detach(id_); err != 0)
    throw std::system_error(err, std::generic_category(), "pthread_detach");
  joinable_ = false;
}

// The two loads are separate, so a thread starting or ending between them may show in only one
// figure.
ThreadStacks LiveThreadStacks() {
  return {live_threads.load(), live_stack_bytes.load()};
}

}  // namespace lumor::base
