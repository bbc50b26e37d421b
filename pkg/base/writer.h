// Byte sinks: standard output, the agent log file, tees of the two.
#ifndef LUMOR_PKG_BASE_WRITER_H_
#define LUMOR_PKG_BASE_WRITER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace lumor::base {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails. Implementations must be safe for
  // concurrent use.
  virtual Status Write(std::string_view data) = 0;
};

// How long a write waits on a descriptor that takes nothing before it gives
// up on it.
inline constexpr std::chrono::milliseconds kWriteStallLimit{10000};

// Writes all of `data` to `fd`, retrying short writes and EINTR. On a
// non-blocking descriptor that is full (EAGAIN: a pipe or terminal whose
// reader is slow) it waits with poll() until the descriptor takes more, so a
// slow reader gets everything; it gives up only when the descriptor fails
// otherwise (EPIPE once the reader is gone, EBADF, ...) or takes nothing for
// `stall_limit` at a stretch. Adds the bytes written to `*written`, also
// those before a failure, when given.
Status WriteAll(int fd, std::string_view data,
                std::chrono::milliseconds stall_limit = kWriteStallLimit,
                std::uint64_t* written = nullptr);

// Writes to a file descriptor it does not own (1 or 2) with WriteAll. A
// closed pipe yields EPIPE as an error; SIGPIPE must be ignored by the
// process for that (the command does so at start).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd,
                    std::chrono::milliseconds stall_limit = kWriteStallLimit)
      : fd_(fd), stall_limit_(stall_limit) {}
  Status Write(std::string_view data) override;

 private:
  int fd_;
  std::chrono::milliseconds stall_limit_;
};

std::shared_ptr<Writer> Stdout();
std::shared_ptr<Writer> Stderr();

// Passes each write to every target in order; stops at the first target that
// fails, so later targets never see a write an earlier one refused.
class TeeWriter : public Writer {
 public:
  explicit TeeWriter(std::vector<std::shared_ptr<Writer>> targets)
      : targets_(std::move(targets)) {}
  Status Write(std::string_view data) override;

 private:
  std::vector<std::shared_ptr<Writer>> targets_;
};

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_WRITER_H_
