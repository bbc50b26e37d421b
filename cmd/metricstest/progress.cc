#include "cmd/metricstest/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "cmd/metricstest/table.h"
#include "pkg/base/utf8.h"

namespace lumor::metricstest {

namespace {

constexpr std::string_view kErase = "\r\x1b[K";
constexpr std::string_view kEllipsis = " \xe2\x80\xa6";  // " …"
constexpr size_t kDefaultColumns = 80;

// `s` (valid UTF-8) cut to at most `n` code points.
std::string_view FirstCodePoints(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t cp = 0;
    size_t len = base::DecodeUtf8(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return s.substr(0, i);
}

}  // namespace

ProgressLine::ProgressLine(int fd) : fd_(fd), active_(::isatty(fd) == 1) {}

void ProgressLine::Stage(std::string stage) {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mu_);
  stage_ = std::move(stage);
  Draw(stage_);
}

void ProgressLine::Step(std::string_view step) {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mu_);
  Draw(stage_.empty() ? std::string(step) : stage_ + ": " + std::string(step));
}

void ProgressLine::Clear() {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (!shown_) return;
  Put(kErase);
  shown_ = false;
}

void ProgressLine::Draw(const std::string& text) {
  size_t columns = kDefaultColumns;
  struct winsize ws {};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  // One column stays free: a line that fills the last one wraps on some
  // terminals.
  const size_t room = columns - 1;
  const size_t ellipsis = base::CodePointCount(kEllipsis);
  std::string line(kErase);
  if (room > ellipsis) {
    line += FirstCodePoints(Visible(text), room - ellipsis);
    line += kEllipsis;
  }
  line += '\r';
  Put(line);
  shown_ = true;
}

void ProgressLine::Put(std::string_view bytes) {
  // Not retried after a failure: a terminal in non-blocking mode that is
  // full loses the rest of the line, which the next erase wipes anyway.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

ProgressLine& TerminalProgress() {
  static ProgressLine* line = new ProgressLine(STDERR_FILENO);
  return *line;
}

}  // namespace lumor::metricstest
