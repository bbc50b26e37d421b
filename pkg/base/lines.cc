/*
 * Reads a file in 16 KiB chunks and cuts them at newlines. A line that lies within one chunk is
 * passed on as a view into the read buffer, and one that crosses chunks is first gathered in a
 * string. Both are reused, so the callback must copy whatever it wants to keep.
 */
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

Status ForEachLine(const std::filesystem::path& path,
                   const std::function<bool(std::string_view)>& fn,
                   std::size_t max_line) {
  auto opened = OpenRegularFile(path);
  if (!opened) return opened.error();
  Fd fd(*opened);

  // Uninitialised: every byte handed on was read first.
  constexpr std::size_t kChunk = 16 << 10;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  // A line that began in an earlier chunk; lines within one chunk go to
  // `fn` where they lie.
  std::string line;
  bool pending = false;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), kChunk);
    if (n < 0) {
      // A signal came before any data was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "read " + path.string());
    }
    if (n == 0) break;
    std::string_view chunk(buf.get(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      if (nl == std::string_view::npos) {
        if (line.size() < max_line)
          line.append(part.substr(0, max_line - line.size()));
        // Set even when `line` is already full: the rest of a cut line must be skipped up to its
        // newline, not taken for a new line.
        pending = true;
        break;
      }
      chunk.remove_prefix(nl + 1);
      bool more;
      if (pending) {
        if (line.size() < max_line)
          line.append(part.substr(0, max_line - line.size()));
        more = fn(line);
        line.clear();
        pending = false;
      } else {
        more = fn(part.substr(0, max_line));
      }
      if (!more) return {};
    }
  }
  // Nothing is left to stop, so the answer does not matter.
  if (pending) (void)fn(line);
  return {};
}

}  // namespace lumor::base
