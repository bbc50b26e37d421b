// Byte sinks: standard output, the agent log file, tees of the two.
#ifndef LUMOR_PKG_BASE_WRITER_H_
#define LUMOR_PKG_BASE_WRITER_H_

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

// Writes to a file descriptor it does not own (1 or 2), retrying short writes
// and EINTR. A closed pipe yields EPIPE as an error; SIGPIPE must be ignored by
// the process for that (the command does so at start).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;

 private:
  int fd_;
};

std::shared_ptr<Writer> Stdout();
std::shared_ptr<Writer> Stderr();

// Passes each write to every target in order; stops at the first target that
// fails, so later targets never see a write an earlier one refused.
class TeeWriter : public Writer {
 public:
  explicit TeeWriter(std::vector<std::shared_ptr<Writer>> targets) : targets_(std::move(targets)) {}
  Status Write(std::string_view data) override;

 private:
  std::vector<std::shared_ptr<Writer>> targets_;
};

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_WRITER_H_
