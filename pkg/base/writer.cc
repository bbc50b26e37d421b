#include "pkg/base/writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumor::base {

Status WriteAll(int fd, std::string_view data,
                std::chrono::milliseconds stall_limit, std::uint64_t* written) {
  using Clock = std::chrono::steady_clock;
  // Since when the descriptor has taken nothing (when `stalled`); the clock
  // is read only once a write is refused.
  bool stalled = false;
  Clock::time_point stalled_since{};
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      if (written != nullptr) *written += static_cast<std::uint64_t>(n);
      stalled = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error::FromErrno(errno, "write");
    }
    // Full (or a write that took nothing): wait until it takes more.
    const Clock::time_point now = Clock::now();
    if (!stalled) {
      stalled = true;
      stalled_since = now;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        stall_limit - (now - stalled_since));
    if (left.count() <= 0) {
      return Error::FromErrno(EAGAIN, "write: nothing taken for " +
                                          std::to_string(stall_limit.count()) +
                                          " ms");
    }
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return Error::FromErrno(errno, "poll");
    if (r > 0 && (p.revents & POLLNVAL) != 0) {
      return Error::FromErrno(EBADF, "write");
    }
    // Writable, hung up or failed: the next write says which.
  }
  return {};
}

Status FdWriter::Write(std::string_view data) {
  return WriteAll(fd_, data, stall_limit_);
}

std::shared_ptr<Writer> Stdout() {
  static const auto* w =
      new std::shared_ptr<Writer>(std::make_shared<FdWriter>(STDOUT_FILENO));
  return *w;
}

std::shared_ptr<Writer> Stderr() {
  static const auto* w =
      new std::shared_ptr<Writer>(std::make_shared<FdWriter>(STDERR_FILENO));
  return *w;
}

Status TeeWriter::Write(std::string_view data) {
  for (auto& t : targets_) {
    if (auto st = t->Write(data); !st) return st;
  }
  return {};
}

}  // namespace lumor::base
