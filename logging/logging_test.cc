#include "logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "logging/error_reporter.h"
#include "pkg/base/error.h"

namespace lumor::logging {
namespace {

using std::chrono::seconds;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// Keeps every write; lets a test wait (boundedly) for a number of writes, and
// optionally holds the first write until released.
class RecordingWriter : public base::Writer {
 public:
  explicit RecordingWriter(bool hold_first = false) : hold_(hold_first) {}

  // Called on the print thread while it holds the line printer's lock, so holding a write here
  // also holds up SetGoLoggerDest.
  base::Status Write(std::string_view data) override {
    std::unique_lock lock(mu_);
    if (hold_) {
      entered_ = true;
      cv_.notify_all();
      // The wait gives up mu_, which lets WaitEntered and Release in. The 10-second limit keeps a
      // failed test from blocking the print thread for good.
      cv_.wait_for(lock, seconds(10), [&] { return released_; });
      hold_ = false;
      // Runs before this write returns, so the callback sees the state while the line is still in
      // print. It runs under mu_ and must not call back into this writer.
      if (on_release_) on_release_();
    }
    // Stores a copy, because `data` points into a string that Println drops after the call.
    writes_.emplace_back(data);
    cv_.notify_all();
    return {};
  }
  bool WaitForWrites(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return writes_.size() >= n; });
  }
  // entered_ is set only by a held write; without hold_first this gives false after 10 seconds.
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(10), [&] { return entered_; });
  }
  // The callback and the flag change under one lock, so a held write that sees released_ also sees
  // the callback.
  void Release(std::function<void()> on_release) {
    std::lock_guard lock(mu_);
    on_release_ = std::move(on_release);
    released_ = true;
    cv_.notify_all();
  }
  // Returns a copy, since the print thread may still be adding writes.
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_, entered_ = false, released_ = false;
  std::function<void()> on_release_;
  std::vector<std::string> writes_;
};

TEST(LevelTest, Names) {
  // The table has five names, so 5 is the first value past its end and 255 the largest a LogLevel
  // can hold.
  const std::pair<LogLevel, std::string_view> cases[] = {
      {0, "DEBUG"},    {1, "INFO"}, {2, "WARNING"}, {3, "ERROR"},
      {4, "CRITICAL"}, {5, ""},     {255, ""},
  };
  for (const auto& [level, name] : cases) {
    // Converted to int because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(int{level});
    EXPECT_EQ(LevelName(level), name);
  }
}

TEST(RollbarTest, SwitchAndLevel) {
  // Holds in any test order: other tests switch reporting on only in a child process, and this one
  // restores the default.
  EXPECT_FALSE(isRollbarEnabled(kLevelCritical));  // off at start
  struct Case {
    bool enabled;
    LogLevel threshold, level;
    bool want;
  };
  // The threshold itself is reported (3 against 3), and a threshold above 4 silences even
  // "CRITICAL".
  const Case cases[] = {
      {false, 0, 4, false}, {true, 3, 2, false},   {true, 3, 3, true},
      {true, 3, 4, true},   {true, 4, 4, true},    {true, 5, 4, false},
      {true, 0, 0, true},   {true, 255, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << " " << int{c.threshold}
                                      << " " << int{c.level});
    SetRollbarReporting(c.enabled, c.threshold);
    EXPECT_EQ(isRollbarEnabled(c.level), c.want);
  }
  SetRollbarReporting(false, kLevelError);
}

TEST(LinePrinterTest, PrintsEachQueuedMessageAsOneLine) {
  Init();
  Init();  // a second start-up does nothing
  auto w = std::make_shared<RecordingWriter>();
  SetGoLoggerDest(w);
  ASSERT_TRUE(Print("first"));
  ASSERT_TRUE(Print(""));
  ASSERT_TRUE(Print("ends in a line feed\n"));
  // Print only queues the message, so the test has to wait for the writes before comparing them.
  ASSERT_TRUE(w->WaitForWrites(3));
  EXPECT_EQ(w->writes(), (std::vector<std::string>{"first\n", "\n",
                                                   "ends in a line feed\n\n"}));
  SetGoLoggerDest(base::Stdout());
}

TEST(LinePrinterTest, RedirectionWaitsForTheLineInPrint) {
  Init();
  auto a = std::make_shared<RecordingWriter>(/*hold_first=*/true);
  auto b = std::make_shared<RecordingWriter>();
  SetGoLoggerDest(a);
  ASSERT_TRUE(Print("one"));
  // Without this wait the redirection could take the lock first, and "one" would go to `b`.
  ASSERT_TRUE(a->WaitEntered());  // the print thread is inside a's Write

  std::atomic<bool> redirected{false};
  std::thread t([&] {
    SetGoLoggerDest(b);
    redirected = true;
  });
  // Let the redirection reach the lock; it must not pass while "one" is
  // being written.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Starts as the failing value, so the check also fails if the callback is not run.
  bool redirected_during_write = true;
  a->Release([&] { redirected_during_write = redirected.load(); });
  // The redirection gets the lock only after a's Write has returned, so the callback is over by
  // now and "two" can reach only `b`.
  t.join();
  ASSERT_TRUE(Print("two"));
  ASSERT_TRUE(b->WaitForWrites(1));
  EXPECT_FALSE(redirected_during_write);
  EXPECT_EQ(a->writes(), std::vector<std::string>{"one\n"});
  EXPECT_EQ(b->writes(), std::vector<std::string>{"two\n"});
  SetGoLoggerDest(base::Stdout());
}

TEST(RunTaskTest, NormalEndDoesNothing) {
  int runs = 0;
  RunTask([&] { ++runs; });
  RunTask([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

// Fixes the matcher to the string type in which a death test hands over the child's standard
// error.
Matcher<const std::string&> Stderr(Matcher<const std::string&> m) { return m; }

// The report: the text, a blank line, the stack (frames with their
// addresses, then the build ID) and a line feed.
Matcher<const std::string&> Report(const std::string& text) {
  return AllOf(StartsWith(text + "\n\n"), HasSubstr("[0x"),
               ContainsRegex("\nbuild ID [0-9a-f]+\n\n$"));
}

// The default ("fast") death-test style forks without re-executing the
// binary, which also works under a user-mode emulator for cross builds.
// gtest runs *DeathTest suites first, before any test starts the print
// thread.
class LogIfPanicDeathTest : public ::testing::Test {};

TEST_F(LogIfPanicDeathTest, ExceptionEndsWithStatus3) {
  EXPECT_EXIT(RunTask([] { throw std::runtime_error("boom"); }),
              ExitedWithCode(3), Stderr(Report("boom")));
}

// A thrown string is shown as it is and a wrapped error with its cause; an int has no text form
// here, so its type is named.
TEST_F(LogIfPanicDeathTest, ValuesInTheirTextForm) {
  EXPECT_EXIT(RunTask([] { throw std::string("a text value"); }),
              ExitedWithCode(3), Stderr(Report("a text value")));
  EXPECT_EXIT(RunTask([] {
                throw base::Error::Wrap("outer", base::Error::New("inner"));
              }),
              ExitedWithCode(3), Stderr(Report("outer: inner")));
  EXPECT_EXIT(RunTask([] { throw 42; }), ExitedWithCode(3),
              Stderr(Report("fatal error: exception of type int")));
}

// The process ends inside the task thread, so the join does not return and the status is still 3.
TEST_F(LogIfPanicDeathTest, InATaskThread) {
  EXPECT_EXIT(
      {
        std::thread t(
            [] { RunTask([] { throw std::logic_error("in a task"); }); });
        t.join();
      },
      ExitedWithCode(3), Stderr(Report("in a task")));
}

// Writes straight to the descriptor: the handler leaves through _exit, which does not flush stdio
// buffers.
void ReportToStderr(const ReportItem& item) {
  std::string line = "sent " + item.level + ": " + item.value + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

TEST_F(LogIfPanicDeathTest, ReportsWhenSwitchedOn) {
  EXPECT_EXIT(
      {
        SetRollbarReporting(true, kLevelCritical);
        ErrorReporter::Get().SetTransport(ReportToStderr);
        RunTask([] { throw std::runtime_error("reported"); });
      },
      ExitedWithCode(3),
      // The reporter runs beside the report, so its line may come first.
      Stderr(AllOf(HasSubstr("sent critical: reported\n"),
                   HasSubstr("reported\n\n"), HasSubstr("\nbuild ID "))));
  // Above the reporting level nothing goes out.
  EXPECT_EXIT(
      {
        SetRollbarReporting(true, 5);
        ErrorReporter::Get().SetTransport(ReportToStderr);
        RunTask([] { throw std::runtime_error("kept"); });
      },
      ExitedWithCode(3), Stderr(AllOf(Report("kept"), Not(HasSubstr("sent")))));
}

// The report reaches standard error before the handler waits, so it is complete even when the
// watchdog ends the process.
TEST_F(LogIfPanicDeathTest, BlockedReportEndsWithStatus5) {
  EXPECT_EXIT(
      {
        SetRollbarReporting(true, kLevelError);
        ErrorReporter::Get().SetTransport([](const ReportItem&) {
          // Must far outlast the 3-second watchdog: the item stays in flight, Wait keeps blocking,
          // and the status becomes 5 instead of 3.
          std::this_thread::sleep_for(
              seconds(60));  // the service never answers
        });
        RunTask([] { throw std::runtime_error("stuck"); });
      },
      ExitedWithCode(5), Stderr(Report("stuck")));
}

// The program stops what it started (its tools) through the hook, on both
// ways a fatal error ends the process: the hook's line comes after the
// report, right before the exit.
TEST_F(LogIfPanicDeathTest, TheHookRunsBeforeEitherExit) {
  auto hook = [] {
    static const char line[] = "before exit\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
  };
  EXPECT_EXIT(
      {
        SetBeforeFatalExit(hook);
        RunTask([] { throw std::runtime_error("boom"); });
      },
      ExitedWithCode(3), Stderr(EndsWith("\nbefore exit\n")));
  EXPECT_EXIT(
      {
        SetBeforeFatalExit(hook);
        SetRollbarReporting(true, kLevelError);
        ErrorReporter::Get().SetTransport([](const ReportItem&) {
          std::this_thread::sleep_for(seconds(60));
        });
        RunTask([] { throw std::runtime_error("stuck"); });
      },
      ExitedWithCode(5), Stderr(EndsWith("\nbefore exit\n")));
}

}  // namespace
}  // namespace lumor::logging
