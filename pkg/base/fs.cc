#include "pkg/base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumor::base {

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

std::string Root::Path(std::string_view abs) const {
  while (!abs.empty() && abs.front() == '/') abs.remove_prefix(1);
  // Sized exactly, so that a path of up to 15 bytes stays in the string
  // itself.
  const bool slash = !dir_.empty() && dir_.back() != '/';
  std::string s;
  s.reserve(dir_.size() + slash + abs.size());
  s = dir_;
  if (slash) s += '/';
  s += abs;
  return s;
}

Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  return ReadFile(path.c_str(), limit);
}

Result<std::string> ReadFile(const char* path, std::size_t limit) {
  char scratch[4096];
  auto text = ReadFileText(path, scratch, limit);
  if (!text) return text.error();
  return std::string(text->view());
}

Result<FileText> ReadFileText(const char* path, std::span<char> scratch,
                              std::size_t limit) {
  auto opened = OpenRegularFile(path);
  if (!opened) return opened.error();
  const int fd = *opened;
  // The buffer holds one more byte than `limit` at most: a file that fills
  // it is longer than the limit. A buffer of the text's own is
  // uninitialised: every byte handed on was read first.
  auto capped = [limit](std::size_t want) {
    return want > limit ? limit + 1 : want;
  };
  FileText out;
  char* data = scratch.data();
  std::size_t capacity = capped(scratch.size());
  if (capacity == 0) {
    capacity = capped(4096);
    out.owned_ = std::make_unique_for_overwrite<char[]>(capacity);
    data = out.owned_.get();
  }
  for (;;) {
    if (out.size_ == capacity) {
      const std::size_t grown = capped(2 * capacity);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(bigger.get(), data, out.size_);
      out.owned_ = std::move(bigger);
      data = out.owned_.get();
      capacity = grown;
    }
    ssize_t n = ::read(fd, data + out.size_, capacity - out.size_);
    if (n > 0) {
      if (static_cast<std::size_t>(n) > limit - out.size_) {
        ::close(fd);
        return Error::FromErrno(EFBIG, std::string("read ") + path);
      }
      out.size_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return Error::FromErrno(err, std::string("read ") + path);
  }
  ::close(fd);
  out.data_ = data;
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace lumor::base
