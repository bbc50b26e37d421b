#include "pkg/base/lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pkg/base/error.h"

namespace lumor::base {

namespace {

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Status ForEachLine(const std::filesystem::path& path,
                   const std::function<bool(std::string_view)>& fn,
                   std::size_t max_line) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Error::FromErrno(errno, "open " + path.string());
  Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return Error::FromErrno(errno, "stat " + path.string());
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode))
      return Error::FromErrno(EISDIR, "read " + path.string());
    return Error::New("read " + path.string() + ": not a regular file");
  }

  std::vector<char> buf(16 << 10);
  std::string line;
  bool pending = false;  // a last line without a newline has started
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "read " + path.string());
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (line.size() < max_line)
        line.append(part.substr(0, max_line - line.size()));
      pending = true;
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      pending = false;
      if (!fn(line)) return {};
      line.clear();
    }
  }
  if (pending) (void)fn(line);
  return {};
}

}  // namespace lumor::base
