// Reading kernel and configuration files under a root directory.
//
// Every reader of /proc, /sys and /etc takes a Root so that tests can point
// it at a small fixture tree; only the command builds the default Root("/").
#ifndef LUMOR_PKG_BASE_FS_H_
#define LUMOR_PKG_BASE_FS_H_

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

// Reads a whole file to end of file. Kernel files report a size of 0 or 4096
// whatever they hold, so the size is never trusted. Errors carry the errno
// and name the path.
Result<std::string> ReadFile(const std::filesystem::path& path);

// Trims ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_FS_H_
