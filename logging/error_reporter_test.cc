/*
 * Exercises ErrorReporter on local instances, so each test starts without a transport or a
 * delivery thread and shares no queue with the others.
 */
#include "logging/error_reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumor::logging {
namespace {

TEST(ErrorReporterTest, WithoutTransportNothingIsQueued) {
  ErrorReporter r;
  r.Log("critical", base::Error::New("dropped"));
  r.Wait();  // returns at once: nothing was queued
}

TEST(ErrorReporterTest, WaitReturnsAfterEveryItemIsDelivered) {
  ErrorReporter r;
  std::mutex mu;
  std::vector<std::string> sent;
  r.SetTransport([&](const ReportItem& item) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(20));  // a slow service
    // The throw loses only this item: "third" still arrives, which shows that the delivery thread
    // survives an exception.
    if (item.value == "second") throw std::runtime_error("service refused");
    std::lock_guard lock(mu);
    sent.push_back(item.level + ": " + item.value);
  });
  r.Log("critical", base::Error::New("first"));
  r.Log("error", base::Error::New("second"));
  // Wrap joins the two messages with ": ", giving "third: cause".
  r.Log("critical", base::Error::Wrap("third", base::Error::New("cause")));
  r.Wait();
  std::lock_guard lock(mu);
  EXPECT_EQ(sent, (std::vector<std::string>{"critical: first",
                                            "critical: third: cause"}));
}

TEST(ErrorReporterTest, PendingItemsAreBounded) {
  ErrorReporter r;
  std::mutex mu;
  std::condition_variable cv;
  // While this is false the transport blocks inside its first item, so the queue behind it fills
  // up.
  bool open = false;
  size_t delivered = 0;
  r.SetTransport([&](const ReportItem&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    ++delivered;
  });
  // Offers 1010 items, ten more than can be pending.
  for (size_t i = 0; i < ErrorReporter::kMaxPending + 10; ++i) {
    r.Log("error", base::Error::New("item"));
  }
  {
    // Set under the mutex so that a transport about to wait cannot miss the wake-up.
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  r.Wait();
  std::lock_guard lock(mu);
  // One item may already have been taken for delivery when the rest queued.
  EXPECT_GE(delivered, ErrorReporter::kMaxPending);
  // At most 1000 items are pending and one is in flight, hence 1001.
  EXPECT_LE(delivered, ErrorReporter::kMaxPending + 1);
}

}  // namespace
}  // namespace lumor::logging
