// The logging library: level names, the line printer with its print queue,
// and the last-resort handler for fatal errors inside a task.
#ifndef LUMOR_LOGGING_LOGGING_H_
#define LUMOR_LOGGING_LOGGING_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "pkg/base/writer.h"

namespace lumor::logging {

// 0 "DEBUG", 1 "INFO", 2 "WARNING", 3 "ERROR", 4 "CRITICAL".
using LogLevel = std::uint8_t;

// Library start-up: level names, the print queue, the line printer on
// standard output and the print thread. Runs once, before the settings.
void Init();

// From now on the line printer writes to `w`. Waits for the line being
// printed, so no line is split across two destinations.
void SetGoLoggerDest(std::shared_ptr<base::Writer> w);

// Runs `body` as a task's body under LogIfPanic: a normal end does nothing;
// a fatal error (an exception escaping `body`) is reported on standard error
// with the stack trace and ends the process with status 3 (5 when the
// error-reporting client does not finish within 3 seconds). Never returns
// after a fatal error.
void RunTask(const std::function<void()>& body);

// The last-resort handler itself, for a caught fatal error.
[[noreturn]] void LogIfPanic(std::exception_ptr error);

}  // namespace lumor::logging

#endif  // LUMOR_LOGGING_LOGGING_H_
