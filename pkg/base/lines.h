// Reading a text file line by line with bounded memory, for kernel tables
// and configuration files that can be far larger than what they are read
// for (a route table of 150,000 entries is about 20 MB).
//
//   base::Status st = base::ForEachLine(path, [&](std::string_view line) {
//     if (line == "wanted") return false;  // stop here
//     return true;                         // next line
//   });
#ifndef LUMOR_PKG_BASE_LINES_H_
#define LUMOR_PKG_BASE_LINES_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "pkg/base/result.h"

namespace lumor::base {

// The longest line handed over whole; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxLineSize = 64 << 10;

// Calls `fn` with each line of the regular file at `path`, without its
// newline, in order, until `fn` returns false or the file ends. A last line
// without a newline counts; an empty file gives no line. A line longer than
// `max_line` bytes is handed over cut to its first `max_line` bytes, so the
// memory used stays bounded whatever the file holds. Anything but a regular
// file is refused without waiting (a FIFO, a device, a socket, a directory);
// symbolic links are followed. Errors carry the errno and name the path.
Status ForEachLine(const std::filesystem::path& path,
                   const std::function<bool(std::string_view)>& fn,
                   std::size_t max_line = kMaxLineSize);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_LINES_H_
