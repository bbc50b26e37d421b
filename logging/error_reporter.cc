/*
 * Queues report items and hands them to the transport on a worker thread, which the first accepted
 * item starts. One mutex guards the queue, the transport, the in-flight count and the stop flag.
 * One condition variable serves both sides: Log wakes the worker, and the worker wakes Wait.
 */
#include "logging/error_reporter.h"

namespace lumor::logging {

ErrorReporter::~ErrorReporter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joins after a send in progress has returned, so a blocked transport holds up destruction.
  if (worker_.joinable()) worker_.join();
}

ErrorReporter& ErrorReporter::Get() {
  // Never destroyed: the delivery thread may still run while the process
  // exits.
  static ErrorReporter* r = new ErrorReporter;
  return *r;
}

void ErrorReporter::SetTransport(Transport transport) {
  std::lock_guard lock(mu_);
  transport_ = std::move(transport);
}

void ErrorReporter::Log(std::string_view level, const base::Error& value) {
  {
    std::lock_guard lock(mu_);
    if (!transport_ || stop_ || pending_.size() >= kMaxPending) return;
    pending_.push_back(ReportItem{std::string(level), value.message()});
    if (!worker_.joinable()) worker_ = std::thread([this] { Deliver(); });
  }
  cv_.notify_all();
}

void ErrorReporter::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock,
           [&] { return stop_ || (pending_.empty() && in_flight_ == 0); });
}

void ErrorReporter::Deliver() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (stop_) return;
    ReportItem item = std::move(pending_.front());
    pending_.pop_front();
    // Copied so that SetTransport can replace the original while this send runs without the lock.
    Transport send = transport_;
    // Counted before unlocking; otherwise Wait would see an empty queue and return during the
    // send.
    ++in_flight_;
    lock.unlock();
    if (send) {
      try {
        send(item);
      } catch (...) {
        // A failed delivery is not retried; the item counts as handled.
      }
    }
    lock.lock();
    --in_flight_;
    cv_.notify_all();
  }
}

}  // namespace lumor::logging
