// A size-based rotating log file.
//
//   logfile::RotatingWriter w({.filename = "/var/lib/agent/agent.log",
//                              .max_backups = 3});
//   w.Write("one line\n");
//
// The file is opened on the first write (created with its directory when
// missing, appended to when present). A file deleted while open is started
// afresh at the next write, so records never go on into a file nobody can
// reach any more. Before a write that would make it
// larger than max_size, the file is renamed to a backup in the same
// directory and a new file is started:
//
//   agent.log  ->  agent-2024-05-01T10-15-30.123.log   (UTC rotation time)
//
// Every file of the directory named like that (name, hyphen, that time
// form, extension) counts as a backup. After the file is opened and after
// each rotation, the oldest backups beyond max_backups are deleted in the
// background; 0 or a negative count keeps them all.
#ifndef LUMOR_PKG_LOGFILE_LOGFILE_H_
#define LUMOR_PKG_LOGFILE_LOGFILE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/writer.h"

namespace lumor::logfile {

inline constexpr std::uint64_t kDefaultMaxSize = 10 * 1048576;

struct Options {
  // The active file.
  std::string filename;
  // The largest size the file may reach, in bytes.
  std::uint64_t max_size = kDefaultMaxSize;
  // How many backups to keep; 0 or negative keeps all.
  std::int64_t max_backups = 0;
  // Permission bits of a file created when none existed (the process umask
  // applies). A file started by rotation takes the mode of the one it
  // replaces.
  mode_t file_mode = 0644;
  // The time that names a backup; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock = nullptr;
};

// base::Writer on a rotating file. Each write and rotation holds one lock,
// so it is safe for concurrent use.
class RotatingWriter : public base::Writer {
 public:
  explicit RotatingWriter(Options options);
  ~RotatingWriter() override;
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Writes all of `data` to the file, rotating first when the file would
  // grow beyond max_size, and opening it again first when it was deleted.
  // Fails, writing nothing, when `data` alone is larger than max_size, and
  // when the file cannot be opened (or rotated); a later write tries again.
  base::Status Write(std::string_view data) override;

  // Closes the file; the next write opens it again.
  void Close();

  // Waits until no backup deletion is pending or running, at most
  // `timeout`. Returns whether it is idle.
  bool WaitForCleanup(std::chrono::milliseconds timeout);

  const std::string& filename() const { return opts_.filename; }

 private:
  struct Cleaner;

  bool FileDeleted() const;
  base::Status OpenExistingOrNew(std::size_t write_len);
  base::Status OpenNew();
  base::Status Rotate();
  void RequestCleanup();
  std::chrono::system_clock::time_point Now() const;

  const Options opts_;
  std::mutex mu_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::shared_ptr<Cleaner> cleaner_;
};

// The backup name of `filename` for a rotation at `t`:
// "dir/name.ext" -> "dir/name-2006-01-02T15-04-05.000.ext", in UTC.
std::string BackupName(const std::string& filename,
                       std::chrono::system_clock::time_point t);

// The time text of a backup name of `filename` ("2006-01-02T15-04-05.000"),
// when `name` (a file name without directory) is one.
std::optional<std::string> BackupTime(const std::string& filename,
                                      std::string_view name);

// Creates `dir` and every missing parent with `mode` (the umask applies).
// Succeeds when `dir` already is a directory.
base::Status MakeDirs(const std::string& dir, mode_t mode);

}  // namespace lumor::logfile

#endif  // LUMOR_PKG_LOGFILE_LOGFILE_H_
