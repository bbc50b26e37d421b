// A file descriptor closed when its owner goes out of scope, so that every
// way out of an operation closes what it opened.
#ifndef LUMOR_PKG_BASE_UNIQUE_FD_H_
#define LUMOR_PKG_BASE_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace lumor::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the returned descriptor.
  int release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor (close errors are of no use here: the
  // descriptor is released either way, and close() is not retried on EINTR
  // since on Linux the descriptor is gone) and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_UNIQUE_FD_H_
