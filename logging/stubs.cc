// Temporary placeholders until the logging library lands.
#include <cstdlib>

#include "logging/logging.h"

namespace lumor::logging {

void Init() {}
void SetGoLoggerDest(std::shared_ptr<base::Writer>) {}
void RunTask(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    LogIfPanic(std::current_exception());
  }
}
void LogIfPanic(std::exception_ptr) { std::_Exit(3); }

}  // namespace lumor::logging
