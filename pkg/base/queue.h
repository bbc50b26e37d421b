// BoundedQueue<T>: a first-in first-out queue of fixed capacity shared by
// threads. Send blocks while the queue is full, Receive while it is empty;
// Close wakes every waiter.
//
//   base::BoundedQueue<Msg> q(10);
//   q.Send(msg);                       // false once the queue is closed
//   while (auto m = q.Receive()) ...   // empty once closed and drained
#ifndef LUMOR_PKG_BASE_QUEUE_H_
#define LUMOR_PKG_BASE_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace lumor::base {

template <typename T>
class BoundedQueue {
 public:
  // `capacity` must be at least 1.
  explicit BoundedQueue(std::size_t capacity)
      : capacity_(capacity < 1 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `v`, waiting while the queue is full. Returns false (and drops
  // `v`) when the queue is or becomes closed.
  bool Send(T v) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    Push(std::move(v));
    return true;
  }

  // Appends `v` when there is room now; false when full or closed.
  bool TrySend(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    Push(std::move(v));
    return true;
  }

  // The oldest item, waiting while the queue is empty. Empty once the queue
  // is closed and every item sent before has been received.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return Pop();
  }

  // The oldest item when one is queued now; empty otherwise. Never waits.
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return Pop();
  }

  // Refuses later sends and wakes every waiting sender and receiver. Items
  // already queued can still be received.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  // With the lock held: appends `v` and wakes one waiting receiver.
  void Push(T v) {
    items_.push_back(std::move(v));
    not_empty_.notify_one();
  }
  // With the lock held: the oldest item, or none when the queue is empty;
  // taking one wakes one waiting sender.
  std::optional<T> Pop() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_QUEUE_H_
