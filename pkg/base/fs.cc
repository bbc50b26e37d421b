#include "pkg/base/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumor::base {

std::filesystem::path Root::Path(std::string_view abs) const {
  while (!abs.empty() && abs.front() == '/') abs.remove_prefix(1);
  return dir_ / abs;
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::FromErrno(errno, "open " + path.string());
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Error::FromErrno(err, "read " + path.string());
  }
  ::close(fd);
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

}  // namespace lumor::base
