// Reading kernel and configuration files under a root directory.
//
// Every reader of /proc, /sys and /etc takes a Root so that tests can point
// it at a small fixture tree; only the command builds the default Root("/").
#ifndef LUMOR_PKG_BASE_FS_H_
#define LUMOR_PKG_BASE_FS_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace lumor::base {

class Root {
 public:
  explicit Root(std::string dir = "/") : dir_(std::move(dir)) {}
  // The path of the absolute system path `abs` ("/proc/stat") under the root:
  // the root's directory and `abs` without its leading slashes, joined by one
  // slash. Plain text, which is all that open(2) takes: a reader builds a
  // path per file it reads, and a std::filesystem::path would split each
  // into its components for nothing.
  std::string Path(std::string_view abs) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Opens `path` for reading, without blocking and without becoming the
// controlling terminal, and only when it is a regular file (a FIFO, a
// device, a socket or a directory is refused, see ReadFile). The caller
// closes the descriptor.
Result<int> OpenRegularFile(const char* path);

// The most ReadFile takes in. Kernel and configuration files are far
// smaller; a longer one is not what the reader expects, and reading it whole
// could exhaust a small device's memory.
inline constexpr std::size_t kMaxReadFileSize = 16 << 20;

// Reads a whole regular file to end of file, at most `limit` bytes: a longer
// file fails with EFBIG. Anything else is refused without waiting: a FIFO
// (whose open or read would wait for a writer forever), a device such as
// /dev/zero (endless), a socket, a directory (EISDIR). Symbolic links are
// followed. Kernel files report a size of 0 or 4096 whatever they hold, so
// the size is never trusted. Errors carry the errno and name the path.
Result<std::string> ReadFile(const std::string& path,
                             std::size_t limit = kMaxReadFileSize);
Result<std::string> ReadFile(const char* path,
                             std::size_t limit = kMaxReadFileSize);

// The whole text of a file as ReadFileText read it, in the buffer it was
// read into.
class FileText {
 public:
  std::string_view view() const { return {data_, size_}; }

 private:
  friend Result<FileText> ReadFileText(const char* path,
                                       std::span<char> scratch,
                                       std::size_t limit);
  std::unique_ptr<char[]> owned_;  // empty while the text is in the scratch
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// ReadFile for a parser that only looks at the text: the kernel's reads land
// in `scratch` while the text fits, else in a buffer of the FileText's own,
// and nothing is copied into a string. A FileText that views `scratch` must
// not outlive it. A kernel file of a few KiB read through a scratch on the
// stack costs no allocation at all.
Result<FileText> ReadFileText(const char* path, std::span<char> scratch = {},
                              std::size_t limit = kMaxReadFileSize);
inline Result<FileText> ReadFileText(const std::string& path,
                                     std::span<char> scratch = {},
                                     std::size_t limit = kMaxReadFileSize) {
  return ReadFileText(path.c_str(), scratch, limit);
}

// ASCII white space: space, \t, \n, \v, \f, \r.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Trims ASCII white space (IsAsciiSpace) at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_FS_H_
