// Reading kernel and configuration files under a root directory.
//
// Every reader of /proc, /sys and /etc takes a Root so that tests can point
// it at a small fixture tree; only the command builds the default Root("/").
#ifndef LUMOR_PKG_BASE_FS_H_
#define LUMOR_PKG_BASE_FS_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace lumor::base {

class Root {
 public:
  explicit Root(std::filesystem::path dir = "/") : dir_(std::move(dir)) {}
  // The path of the absolute system path `abs` ("/proc/stat") under the root.
  std::filesystem::path Path(std::string_view abs) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Opens `path` for reading, without blocking and without becoming the
// controlling terminal, and only when it is a regular file (a FIFO, a
// device, a socket or a directory is refused, see ReadFile). The caller
// closes the descriptor.
Result<int> OpenRegularFile(const std::filesystem::path& path);
// The same for a path already held as text, which spares building a
// std::filesystem::path (the reader of a class directory's many attribute
// files builds their paths in one string).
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
Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::size_t limit = kMaxReadFileSize);
Result<std::string> ReadFile(const char* path,
                             std::size_t limit = kMaxReadFileSize);

// ASCII white space: space, \t, \n, \v, \f, \r.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Trims ASCII white space (IsAsciiSpace) at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_FS_H_
