// A size-based rotating log file.
//
//   logfile::RotatingWriter w({.filename = "/var/lib/agent/agent.log",
//                              .max_backups = 3});
//   w.Write("one line\n");
//
// The file is opened on the first write (created with its directory when
// missing, appended to when present). A file deleted or moved away while
// open is left at the next write for the file that has the name then (made
// afresh when there is none), so records never go on into a file nobody can
// reach any more, nor into another writer's backup. Before a write that
// would make it larger than max_size, the file is renamed to a backup in the
// same directory (backups.h) and a new file is started. After the file is
// opened and after each rotation, the oldest backups beyond max_backups are
// deleted in the background; 0 or a negative count keeps them all.
//
// Several writers of one file, in one process or in several (the agent and
// its self-tests share the directory), lose nothing: each write and
// rotation holds an exclusive lock (flock) on "<file>.lock" beside the file,
// made by the first writer (mode 0600). Under it the writer looks at the
// file again: when another writer rotated it meanwhile, the record goes into
// the new file, and its size is taken afresh. A backup is never replaced,
// and a file another writer made first is opened, not given up on. Where no
// lock file is to be had (a read-only directory, one another user made,
// no locks on the file system), writes go on without it.
//
// A record is in the file whole or not at all: when the file takes only a
// part of a write and then fails (a full disk), it is cut back to its size
// before the write. Should that fail too, the writer's next record starts on
// a new line, so none of its records is glued to a fragment.
//
// The directory may be writable by others, so nothing in it is trusted
// (safe_file.h): the log file, its backups and the lock file are only ever
// regular files. A symbolic link in their place is neither followed nor
// replaced, a FIFO or device is not opened (an open never waits), and each
// is refused like a file that cannot be opened. Links in the directory's own
// path are followed. No one but the writer's user may write to the log: a
// file it makes is never writable by group or others, whatever the umask,
// and a file of its user that is loses those bits when it is opened.
#ifndef LUMOR_PKG_LOGFILE_LOGFILE_H_
#define LUMOR_PKG_LOGFILE_LOGFILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/base/unique_fd.h"
#include "pkg/base/writer.h"
#include "pkg/logfile/backups.h"

namespace lumor::logfile {

inline constexpr std::uint64_t kDefaultMaxSize = 10 * 1048576;

struct Options {
  // The active file.
  std::string filename;
  // The largest size the file may reach, in bytes.
  std::uint64_t max_size = kDefaultMaxSize;
  // How many backups to keep; 0 or negative keeps all.
  std::int64_t max_backups = 0;
  // Permission bits of a file created when none existed, less any group or
  // world write bit (the process umask applies too). A file started by
  // rotation has no bit that the one it replaces lacked, so a log its owner
  // made private stays private.
  mode_t file_mode = 0644;
  // The time that names a backup; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock = nullptr;
};

// base::Writer on a rotating file. Each write and rotation holds one lock,
// so it is safe for concurrent use; and the lock file's lock, so that other
// writers of the same file (other objects, other processes) are safe too.
class RotatingWriter : public base::Writer {
 public:
  explicit RotatingWriter(Options options);
  ~RotatingWriter() override;
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Writes all of `data` to the file, rotating first when the file would
  // grow beyond max_size, and opening it again first when it was deleted
  // or another writer rotated it. Fails, leaving the file as it was, when
  // `data` alone is larger than max_size, when the file cannot be opened
  // (or rotated) or does not take all of `data`, and when another writer
  // holds the lock for a second; a later write tries again.
  base::Status Write(std::string_view data) override;

  // Closes the file and the lock file; the next write opens them again.
  void Close();

  // Waits until no backup deletion is pending or running, at most
  // `timeout`. Returns whether it is idle.
  bool WaitForCleanup(std::chrono::milliseconds timeout);

  // How many times backups were found to delete and a deletion was started.
  std::uint64_t cleanups_started() const;

  const std::string& filename() const { return opts_.filename; }

 private:
  base::Status WriteLocked(std::string_view data);
  base::Status LockOthersOut(bool* locked);
  base::Result<base::UniqueFd> OpenLockFile();
  // Opens the file for a write of `write_len` bytes, in the log's directory
  // (made when missing): the present file, or a new one when there is none,
  // when the write would take the present one past max_size, or when
  // `rotate` says so, the present one being moved aside first.
  base::Status Open(std::size_t write_len, bool rotate);
  base::Status OpenIn(int dir_fd, std::size_t write_len);
  base::Status MoveAsideAndCreate(int dir_fd);
  base::Status Create(int dir_fd, mode_t mode);
  void Adopt(base::UniqueFd fd, struct stat& st);

  const Options opts_;
  // The file's name without its directory.
  const std::string name_;
  const std::string lock_path_;
  std::mutex mu_;
  base::UniqueFd fd_;
  std::uint64_t size_ = 0;
  // The open file ends in part of a record that could not be cut off.
  bool dirty_ = false;
  base::UniqueFd lock_fd_;
  BackupCleaner cleaner_;
};

}  // namespace lumor::logfile

#endif  // LUMOR_PKG_LOGFILE_LOGFILE_H_
