#include "pkg/base/writer.h"

#include <unistd.h>

#include <cerrno>

namespace lumor::base {

Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "write");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::shared_ptr<Writer> Stdout() {
  static const auto* w = new std::shared_ptr<Writer>(std::make_shared<FdWriter>(STDOUT_FILENO));
  return *w;
}

std::shared_ptr<Writer> Stderr() {
  static const auto* w = new std::shared_ptr<Writer>(std::make_shared<FdWriter>(STDERR_FILENO));
  return *w;
}

Status TeeWriter::Write(std::string_view data) {
  for (auto& t : targets_) {
    if (auto st = t->Write(data); !st) return st;
  }
  return {};
}

}  // namespace lumor::base
