// The error-reporting client: one process-wide instance that queues report
// items and delivers them, on a thread of its own, through a transport.
//
// No service, endpoint, token or other secret is built in: until someone
// installs a transport, items are dropped on arrival and Wait() returns at
// once. Whether LogIfPanic reports at all is decided by
// logging::isRollbarEnabled, which is off by default.
//
//   ErrorReporter::Get().SetTransport(send);   // switches delivery on
//   ErrorReporter::Get().Log("critical", err); // queue one item
//   ErrorReporter::Get().Wait();               // until all are delivered
#ifndef LUMOR_LOGGING_ERROR_REPORTER_H_
#define LUMOR_LOGGING_ERROR_REPORTER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/base/error.h"

namespace lumor::logging {

// One report: the level's name ("critical", "error", ...) and the reported
// value's text.
struct ReportItem {
  std::string level;
  std::string value;
};

class ErrorReporter {
 public:
  // Delivers one item; may block. Exceptions it throws are swallowed (the
  // item counts as sent).
  using Transport = std::function<void(const ReportItem&)>;

  // Items pending beyond this many are dropped.
  static constexpr std::size_t kMaxPending = 1000;

  ErrorReporter() = default;
  // Stops the delivery thread; items not yet delivered are dropped.
  ~ErrorReporter();
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;

  // The process-wide instance (never destroyed).
  static ErrorReporter& Get();

  // Installs the transport; null switches delivery off again.
  void SetTransport(Transport transport);
  // Queues an item with `level` and `value`'s text. Dropped without a
  // transport or when kMaxPending items are pending.
  void Log(std::string_view level, const base::Error& value);
  // Blocks until every queued item has been delivered.
  void Wait();

 private:
  void Deliver();

  std::mutex mu_;
  std::condition_variable cv_;
  Transport transport_;
  std::deque<ReportItem> pending_;
  std::size_t in_flight_ = 0;
  bool stop_ = false;
  std::thread worker_;  // started with the first queued item
};

}  // namespace lumor::logging

#endif  // LUMOR_LOGGING_ERROR_REPORTER_H_
