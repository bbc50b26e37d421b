// The logging library: level names, the line printer with its print queue,
// and the last-resort handler for fatal errors inside a task.
//
//   logging::Init();                               // once, first at start-up
//   std::thread t([] { logging::RunTask(Loop); }); // a task under LogIfPanic
//   logging::SetGoLoggerDest(tee);                 // redirect the printer
#ifndef LUMOR_LOGGING_LOGGING_H_
#define LUMOR_LOGGING_LOGGING_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/base/writer.h"

namespace lumor::logging {

// 0 "DEBUG", 1 "INFO", 2 "WARNING", 3 "ERROR", 4 "CRITICAL".
using LogLevel = std::uint8_t;
inline constexpr LogLevel kLevelDebug = 0;
inline constexpr LogLevel kLevelInfo = 1;
inline constexpr LogLevel kLevelWarning = 2;
inline constexpr LogLevel kLevelError = 3;
inline constexpr LogLevel kLevelCritical = 4;

// The level's name; empty for a value above 4.
std::string_view LevelName(LogLevel level);

// Capacity of the print queue.
inline constexpr std::size_t printQueueSize = 1000;

// Library start-up: level names, the print queue, the line printer on
// standard output and the print thread. Runs once, before the settings;
// later calls do nothing.
void Init();

// From now on the line printer writes to `w` (a null writer discards). Waits
// for the line being printed, so no line is split across two destinations.
void SetGoLoggerDest(std::shared_ptr<base::Writer> w);

// Queues `message` for the print thread, which writes it followed by one line
// feed through the line printer (write errors are dropped). Blocks while
// printQueueSize messages are pending. Returns false, dropping the message,
// before Init().
bool Print(std::string message);

// True when reporting to the error-reporting service is on and `level` is at
// least the reporting level. Off unless SetRollbarReporting turns it on.
bool isRollbarEnabled(LogLevel level);
// Switches reporting (off at start; the command never turns it on) and sets
// the lowest level reported (3, "ERROR", at start). Reports go through
// ErrorReporter (logging/error_reporter.h), which sends nothing until a
// transport is installed there.
void SetRollbarReporting(bool enabled, LogLevel level);

// Runs `body` as a task's body under LogIfPanic: a normal end does nothing;
// a fatal error (an exception escaping `body`) is reported on standard error
// with the stack trace and ends the process with status 3 (5 when the
// error-reporting client does not finish within 3 seconds). Never returns
// after a fatal error, and never rethrows it. Thread cancellation
// (abi::__forced_unwind) is not an error and passes through.
void RunTask(const std::function<void()>& body);

// The last-resort handler itself, for a caught fatal error: reports it when
// isRollbarEnabled(kLevelCritical), writes "<error text>\n\n<stack>\n" to
// standard error, starts the 3-second watchdog (exit status 5), waits for the
// error-reporting client and ends the process with status 3. The text is
// what() for a std::exception, the message for a base::Error, the text for a
// thrown string, else the exception's type. The stack is the calling
// thread's, taken in the handler: the frames between the throw and the
// handler have already been unwound. A second fatal error in another thread
// waits while the first one ends the process. A null `error` is reported as
// a fatal error of unknown kind.
[[noreturn]] void LogIfPanic(std::exception_ptr error);

// A function LogIfPanic calls right before it ends the process, with either
// status (the program stops what it started there). Null: none. It may be
// called from two threads at once (the watchdog's and the handler's).
void SetBeforeFatalExit(void (*hook)());

}  // namespace lumor::logging

#endif  // LUMOR_LOGGING_LOGGING_H_
