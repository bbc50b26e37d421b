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
// same directory and a new file is started:
//
//   agent.log  ->  agent-2024-05-01T10-15-30.123.log   (UTC rotation time)
//
// Every regular file of the directory named like that (name, hyphen, that
// time form, extension) counts as a backup. After the file is opened and
// after each rotation, the oldest backups beyond max_backups are deleted in
// the background, on a thread started only when there is one to delete; 0
// or a negative count keeps them all.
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
// The directory may be writable by others, so nothing in it is trusted:
// the log file, its backups and the lock file are only ever regular files.
// A symbolic link in their place is neither followed nor replaced, a FIFO or
// device is not opened (an open never waits), and each is refused like a
// file that cannot be opened. Links in the directory's own path are
// followed.
#ifndef LUMOR_PKG_LOGFILE_LOGFILE_H_
#define LUMOR_PKG_LOGFILE_LOGFILE_H_

#include <sys/types.h>

#include <atomic>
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
  // applies). A file started by rotation takes the read and write bits of
  // the one it replaces (never execute, set-id or sticky bits).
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
  struct Cleaner;

  base::Status WriteLocked(std::string_view data);
  void CloseFile();
  base::Status LockOthersOut(bool* locked);
  base::Result<int> OpenLockFile();
  base::Status OpenExistingOrNew(std::size_t write_len);
  base::Status OpenIn(int dir_fd, std::size_t write_len);
  base::Status MoveAsideAndCreate(int dir_fd);
  base::Status Create(int dir_fd, mode_t mode);
  base::Status Rotate();
  void RequestCleanup(int dir_fd);
  std::chrono::system_clock::time_point Now() const;

  const Options opts_;
  // The file's name without its directory.
  const std::string name_;
  const std::string lock_path_;
  std::mutex mu_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  // The open file ends in part of a record that could not be cut off.
  bool dirty_ = false;
  int lock_fd_ = -1;
  std::shared_ptr<Cleaner> cleaner_;
  std::atomic<std::uint64_t> cleanups_started_{0};
};

// The backup name of `filename` for a rotation at `t`:
// "dir/name.ext" -> "dir/name-2006-01-02T15-04-05.000.ext", in UTC.
std::string BackupName(const std::string& filename,
                       std::chrono::system_clock::time_point t);

// The time text of a backup name of `filename` ("2006-01-02T15-04-05.000"),
// when `name` (a file name without directory) is one.
std::optional<std::string> BackupTime(const std::string& filename,
                                      std::string_view name);

// Makes sure `filename` exists as a regular file, creating it with `mode`
// (the umask applies) when missing, by the same rules as the writer: a link,
// FIFO or device in its place is refused, not followed or opened, and a file
// that another process makes meanwhile is taken as found. Its directory must
// exist. Nothing is written; the file is closed again.
base::Status EnsureFile(const std::string& filename, mode_t mode);

// How RenameNoReplace moves a file; each later one is the fallback of the
// one before, and each can be asked for (to test it).
enum class RenameMethod {
  kBest,   // renameat2 with RENAME_NOREPLACE
  kLink,   // a second name (link), then the old one dropped
  kCheck,  // a look at the new name, then a plain rename
};

// Renames `from` to `to`, both in `dir_fd`, unless `to` exists: returns 0,
// EEXIST when `to` is taken (and nothing was changed), or another errno.
// Where a method is not supported by the kernel or file system it falls back
// to the next one.
int RenameNoReplace(int dir_fd, const std::string& from, const std::string& to,
                    RenameMethod method = RenameMethod::kBest);

// Creates `dir` and every missing parent with `mode` (the umask applies),
// from the top down. Succeeds when `dir` already is a directory. A path
// longer than the system takes (PATH_MAX) is refused with ENAMETOOLONG
// before anything is made.
base::Status MakeDirs(const std::string& dir, mode_t mode);

}  // namespace lumor::logfile

#endif  // LUMOR_PKG_LOGFILE_LOGFILE_H_
