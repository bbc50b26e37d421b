#include "pkg/base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumor::base {

Result<int> OpenRegularFile(const std::filesystem::path& path) {
  return OpenRegularFile(path.c_str());
}

Result<int> OpenRegularFile(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::FromErrno(errno, std::string("open ") + path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Error::FromErrno(err, std::string("stat ") + path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode))
      return Error::FromErrno(EISDIR, std::string("read ") + path);
    return Error::New(std::string("read ") + path + ": not a regular file");
  }
  // O_NONBLOCK stays set: it only kept the open from waiting on a FIFO, and
  // does nothing to the reads of a regular file.
  return fd;
}

std::filesystem::path Root::Path(std::string_view abs) const {
  while (!abs.empty() && abs.front() == '/') abs.remove_prefix(1);
  // The text of dir_ / abs, built as a string so that the path is parsed
  // into its components once (operator/ parsed `abs`, then the joined path).
  const std::string& dir = dir_.native();
  std::string s;
  s.reserve(dir.size() + 1 + abs.size());
  s = dir;
  if (!s.empty() && s.back() != '/') s += '/';
  s += abs;
  return std::filesystem::path(std::move(s));
}

Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::size_t limit) {
  return ReadFile(path.c_str(), limit);
}

Result<std::string> ReadFile(const char* path, std::size_t limit) {
  auto opened = OpenRegularFile(path);
  if (!opened) return opened.error();
  const int fd = *opened;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (static_cast<size_t>(n) > limit - out.size()) {
        ::close(fd);
        return Error::FromErrno(EFBIG, std::string("read ") + path);
      }
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Error::FromErrno(err, std::string("read ") + path);
  }
  ::close(fd);
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace lumor::base
