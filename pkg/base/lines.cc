#include "pkg/base/lines.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "pkg/base/fs.h"

namespace lumor::base {

namespace {

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Status ForEachLine(const std::string& path, LineFn fn, std::size_t max_line) {
  auto opened = OpenRegularFile(path.c_str());
  if (!opened) return opened.error();
  Fd fd(*opened);

  auto each = [&](std::string_view line, bool) { return fn(line); };
  // Uninitialised: every byte handed on was read first. On the heap, where
  // the block freed by one reading serves the next: a buffer this size on
  // the stack would touch fresh stack pages of every thread that reads.
  constexpr std::size_t kChunk = 16 << 10;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  LineBuffer lines(max_line);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "read " + path);
    }
    if (n == 0) break;
    if (!lines.Feed(std::string_view(buf.get(), static_cast<std::size_t>(n)),
                    each)) {
      return {};
    }
  }
  lines.Finish(each);
  return {};
}

}  // namespace lumor::base
