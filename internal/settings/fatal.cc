#include "internal/settings/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "logging/stack_trace.h"

namespace lumor::settings {
namespace {

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void FatalStartup(std::string_view message) {
  std::string report(message);
  report += "\n\nstack of the start-up thread:\n";
  report += logging::StackTrace();
  WriteAll(STDERR_FILENO, report);
  std::_Exit(2);
}

}  // namespace lumor::settings
