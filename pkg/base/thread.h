// Threads with small stacks.
//
// The default stack reservation of a thread is 8 MiB (the `ulimit -s` of the
// process). The background threads of this program wait on a queue for the
// life of the process and need a few KiB of stack; with the default, each of
// them would still show 8 MiB in the process's memory figures. Thread starts
// a thread with a stack of its own size, set through the pthread attributes
// (std::thread offers no way to).
//
//   base::Thread t(base::kSmallStack, [] { Loop(); });
//   ...
//   t.join();
//
// The first start also limits malloc to one arena for all threads: each
// thread would otherwise get an arena of its own (a 64 MiB reservation and
// its first pages) the first time it allocates or frees, for threads that
// allocate next to nothing.
#ifndef LUMOR_PKG_BASE_THREAD_H_
#define LUMOR_PKG_BASE_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace lumor::base {

// The stack of a thread that waits on a queue or a clock and runs short
// handlers: enough for a log record, a formatted stack trace or a file
// rotation.
inline constexpr std::size_t kSmallStack = 256 << 10;

class Thread {
 public:
  Thread() = default;
  // Starts `body` on a new thread with a stack of `stack_size` bytes (at
  // least the system's minimum). Throws std::system_error when the thread
  // cannot be started, as std::thread does.
  Thread(std::size_t stack_size, std::function<void()> body);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread that is still joinable here ends the process, as with
  // std::thread: join or detach it first.
  ~Thread();

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  pthread_t id_{};
  bool joinable_ = false;
};

// The threads started through Thread that are still running, and the memory
// mapped for their stacks (each stack with its guard page). Threads started
// otherwise are not counted.
struct ThreadStacks {
  std::size_t threads = 0;
  std::size_t bytes = 0;
};
ThreadStacks LiveThreadStacks();

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_THREAD_H_
