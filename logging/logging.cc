#include "logging/logging.h"

#include <cxxabi.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <typeinfo>

#include "logging/error_reporter.h"
#include "logging/stack_trace.h"
#include "pkg/base/error.h"
#include "pkg/base/queue.h"
#include "pkg/base/thread.h"

namespace lumor::logging {
namespace {

// The level-name table. Being a constant it exists before Init() runs, so
// the names are right even for code that runs earlier.
constexpr std::array<std::string_view, 5> kLevelNames = {
    "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};

constexpr auto kWatchdogDelay = std::chrono::seconds(3);
constexpr int kExitFatal = 3;
constexpr int kExitWatchdog = 5;

std::atomic<void (*)()> g_before_fatal_exit{nullptr};

// _exit after the program's own last step: no static destructors or atexit
// handlers while other threads run.
[[noreturn]] void FatalExit(int status) {
  if (auto hook = g_before_fatal_exit.load()) hook();
  ::_exit(status);
}

// Writes each message as one line: no prefix, no date or time.
class LinePrinter {
 public:
  explicit LinePrinter(std::shared_ptr<base::Writer> w) : w_(std::move(w)) {}
  void Println(std::string_view message) const {
    if (!w_) return;
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message).push_back('\n');
    (void)w_->Write(line);  // a write error is dropped
  }

 private:
  std::shared_ptr<base::Writer> w_;
};

// The library's process-wide state. Allocated once and never destroyed: the
// print thread uses it until the very end of the process.
struct State {
  std::atomic<base::BoundedQueue<std::string>*> printQueue{nullptr};

  std::shared_mutex linePrinterLock;
  std::unique_ptr<LinePrinter> linePrinter;  // guarded by linePrinterLock

  std::shared_mutex rollbarLock;
  bool rollbarEnabled = false;          // guarded by rollbarLock
  LogLevel rollbarLevel = kLevelError;  // guarded by rollbarLock
};

State& S() {
  static State* s = new State;
  return *s;
}

[[noreturn]] void PrintLoop(base::BoundedQueue<std::string>* queue) {
  State& s = S();
  for (;;) {
    // The print queue is never closed: Receive always gives a message.
    std::optional<std::string> message = queue->Receive();
    if (!message) continue;
    std::shared_lock lock(s.linePrinterLock);
    if (s.linePrinter) s.linePrinter->Println(*message);
  }
}

// The caught value in its default text form.
std::string PanicText(const std::exception_ptr& error) {
  if (!error) return "fatal error of unknown kind";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const base::Error& e) {
    return e.message();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "";
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return "fatal error: exception of type " +
           (t != nullptr ? Demangle(t->name()) : "?");
  }
}

void WriteStderr(std::string_view text) { (void)base::Stderr()->Write(text); }

}  // namespace

std::string_view LevelName(LogLevel level) {
  return level < kLevelNames.size() ? kLevelNames[level] : std::string_view();
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* queue = new base::BoundedQueue<std::string>(printQueueSize);
    SetGoLoggerDest(base::Stdout());
    S().printQueue.store(queue);
    base::Thread(base::kSmallStack, [queue] { PrintLoop(queue); }).detach();
    // A fatal error's report then needs nothing loaded.
    PrepareStackTrace();
  });
}

void SetGoLoggerDest(std::shared_ptr<base::Writer> w) {
  auto printer = std::make_unique<LinePrinter>(std::move(w));
  State& s = S();
  std::unique_lock lock(s.linePrinterLock);
  s.linePrinter = std::move(printer);
}

bool Print(std::string message) {
  base::BoundedQueue<std::string>* queue = S().printQueue.load();
  if (queue == nullptr) return false;
  (void)queue->Send(std::move(message));
  return true;
}

bool isRollbarEnabled(LogLevel level) {
  State& s = S();
  std::shared_lock lock(s.rollbarLock);
  return s.rollbarEnabled && level >= s.rollbarLevel;
}

void SetRollbarReporting(bool enabled, LogLevel level) {
  State& s = S();
  std::unique_lock lock(s.rollbarLock);
  s.rollbarEnabled = enabled;
  s.rollbarLevel = level;
}

void RunTask(const std::function<void()>& body) {
  try {
    body();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must finish unwinding
  } catch (...) {
    LogIfPanic(std::current_exception());
  }
}

void LogIfPanic(std::exception_ptr error) {
  // The first fatal error ends the process; any other one waits here.
  static std::mutex* handling = new std::mutex;
  handling->lock();

  // Each step is guarded on its own: whatever fails, the process still ends.
  std::string text;
  try {
    text = PanicText(error);
  } catch (...) {
    text = "fatal error (its text could not be formatted)";
  }
  try {
    if (isRollbarEnabled(kLevelCritical)) {
      ErrorReporter::Get().Log("critical", base::Error::New(text));
    }
  } catch (...) {
  }
  try {
    WriteStderr(text + "\n\n");
    WriteStackTrace(STDERR_FILENO);
    WriteStderr("\n");
  } catch (...) {
    WriteStderr("fatal error\n");
  }

  bool watchdog = false;
  try {
    base::Thread(base::kSmallStack, [] {
      std::this_thread::sleep_for(kWatchdogDelay);
      FatalExit(kExitWatchdog);
    }).detach();
    watchdog = true;
  } catch (...) {
  }
  // Without a watchdog an undelivered report could hold the process forever,
  // so the wait is skipped then.
  if (watchdog) {
    try {
      ErrorReporter::Get().Wait();
    } catch (...) {
    }
  }
  FatalExit(kExitFatal);
}

void SetBeforeFatalExit(void (*hook)()) { g_before_fatal_exit.store(hook); }

}  // namespace lumor::logging
