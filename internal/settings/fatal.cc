/*
 * Gathers the message and the stack heading into one string, so both leave in one WriteAll call
 * ahead of the trace.
 */
#include "internal/settings/fatal.h"

#include <unistd.h>

#include <cstdlib>

#include "logging/stack_trace.h"
#include "pkg/base/writer.h"

namespace lumor::settings {

void FatalStartup(std::string_view message) {
  std::string report(message);
  report += "\n\nstack of the start-up thread:\n";
  (void)base::WriteAll(STDERR_FILENO, report);
  logging::WriteStackTrace(STDERR_FILENO);
  std::_Exit(2);
}

}  // namespace lumor::settings
