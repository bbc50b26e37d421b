#include "pkg/logfile/logfile.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pkg/logfile/safe_file.h"

namespace lumor::logfile {

namespace {

using std::chrono::system_clock;

// The log's directory, when the writer has to make it: searchable by all.
constexpr mode_t kDirMode = 0755;

// The lock file is only ever locked, never read or written. Only its owner
// can open it, so no other user can hold the lock.
constexpr int kLockOpenFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kLockFileMode = 0600;

// How long a write waits for the lock while another writer holds it. A
// writer holds it for one write or rotation, well under a millisecond; a
// holder that is stopped or stuck costs each write this much, and the file
// misses that write.
constexpr std::chrono::milliseconds kLockWait{1000};

// How many backup names a rotation tries, one millisecond apart, when the
// name of its time is taken.
constexpr int kBackupNameTries = 1000;

}  // namespace

RotatingWriter::RotatingWriter(Options options)
    : opts_(std::move(options)),
      name_(NameOf(opts_.filename)),
      lock_path_(opts_.filename + ".lock"),
      cleaner_(opts_.filename, opts_.max_backups) {}

RotatingWriter::~RotatingWriter() = default;

base::Status RotatingWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (data.size() > opts_.max_size) {
    return base::Error::New("write length " + std::to_string(data.size()) +
                            " exceeds maximum file size " +
                            std::to_string(opts_.max_size));
  }
  bool locked = false;
  if (auto st = LockOthersOut(&locked); !st) return st;
  base::Status st = WriteLocked(data);
  if (locked) ::flock(lock_fd_.get(), LOCK_UN);
  return st;
}

base::Status RotatingWriter::WriteLocked(std::string_view data) {
  // Another writer may have rotated the file since the last write, or it
  // was deleted: the record goes into the file that has the name now, and
  // its size is taken afresh, as other writers may have added to it.
  struct stat st {};
  if (fd_.valid() && StillNamed(fd_.get(), opts_.filename, st)) {
    size_ = static_cast<std::uint64_t>(st.st_size);
  } else if (auto opened = Open(data.size(), /*rotate=*/false); !opened) {
    return opened;
  }
  // After a part of a record that could not be taken out again, the next
  // record starts on a line of its own.
  std::string joined;
  if (dirty_) {
    joined.reserve(data.size() + 1);
    joined.push_back('\n');
    joined.append(data);
    data = joined;
  }
  if (size_ + data.size() > opts_.max_size) {
    if (dirty_) data.remove_prefix(1);  // a new file has no fragment
    if (auto rotated = Open(data.size(), /*rotate=*/true); !rotated)
      return rotated;
    if (size_ + data.size() > opts_.max_size) {
      // Only a writer that does not take the lock can fill the new file
      // this fast.
      return base::Error::New("rotate " + opts_.filename +
                              ": the new file is full already");
    }
  }
  const std::uint64_t before = size_;
  std::uint64_t written = 0;
  // A regular file never refuses a write for being full, so the stall limit
  // never comes into play here.
  base::Status wrote =
      base::WriteAll(fd_.get(), data, base::kWriteStallLimit, &written);
  if (wrote) {
    size_ = before + written;
    dirty_ = false;
    return wrote;
  }
  // The file took part of the record and then failed (a full disk, a size
  // limit): cut it back to where the record began, so that the file holds
  // the record whole or not at all. The lock keeps other writers of the
  // file from adding to it meanwhile, so nothing of theirs is cut.
  if (written > 0) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(before)) == 0) {
      size_ = before;
    } else {
      size_ = before + written;
      dirty_ = true;
    }
  }
  return wrote;
}

void RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  fd_.reset();
  dirty_ = false;
  lock_fd_.reset();
}

// The lock file beside the log, "agent.log.lock" for "agent.log", is locked
// (flock) by every writer of the log around each write and rotation, in
// this process and in others. It is taken with the care the log gets (no
// link followed, nothing but a regular file of one name opened) and only
// when this user owns it, since anyone who can open it can hold the lock.
// Where there is no such file to be had (a read-only directory, a file
// planted by someone else, no locks on the file system) the write goes on
// without the lock, as a lone writer's would.
base::Status RotatingWriter::LockOthersOut(bool* locked) {
  *locked = false;
  // The lock file deleted or replaced since it was opened: the others lock
  // the new one. A few rounds, then the write goes on without.
  for (int round = 0; round < 3; ++round) {
    if (!lock_fd_.valid()) {
      auto fd = OpenLockFile();
      if (!fd) return {};
      lock_fd_ = std::move(*fd);
    }
    int err = TakeLock(lock_fd_.get(), kLockWait);
    if (err == EWOULDBLOCK) {
      return base::Error::FromErrno(
          err, "lock " + lock_path_ + ": held by another writer for " +
                   std::to_string(kLockWait.count()) + " ms");
    }
    if (err != 0) return {};
    struct stat st {};
    if (StillNamed(lock_fd_.get(), lock_path_, st)) {
      *locked = true;
      return {};
    }
    lock_fd_.reset();  // closing it drops the lock
  }
  return {};
}

base::Result<base::UniqueFd> RotatingWriter::OpenLockFile() {
  if (auto st = MakeDirs(DirOf(opts_.filename), kDirMode); !st)
    return st.error();
  auto dir = OpenDirOf(opts_.filename);
  if (!dir) return dir.error();
  struct stat st {};
  auto fd = OpenOrCreate(dir->get(), name_ + ".lock", lock_path_,
                         kLockOpenFlags, kLockFileMode, st);
  if (fd && st.st_uid != ::geteuid())
    return base::Error::New("open " + lock_path_ + ": owned by another user");
  return fd;
}

base::Status RotatingWriter::Open(std::size_t write_len, bool rotate) {
  fd_.reset();
  dirty_ = false;
  if (auto st = MakeDirs(DirOf(opts_.filename), kDirMode); !st) return st;
  auto dir = OpenDirOf(opts_.filename);
  if (!dir) return dir.error();
  base::Status st =
      rotate ? MoveAsideAndCreate(dir->get()) : OpenIn(dir->get(), write_len);
  if (st) cleaner_.Request(dir->get());
  return st;
}

base::Status RotatingWriter::OpenIn(int dir_fd, std::size_t write_len) {
  struct stat st {};
  if (int err = LookUp(dir_fd, name_, st); err == ENOENT) {
    return Create(dir_fd, opts_.file_mode);
  } else if (err != 0) {
    return base::Error::FromErrno(err, "stat " + opts_.filename);
  }
  if (auto ok = CheckRegular(opts_.filename, st); !ok) return ok;
  if (static_cast<std::uint64_t>(st.st_size) + write_len > opts_.max_size)
    return MoveAsideAndCreate(dir_fd);
  auto fd = OpenExisting(dir_fd, name_, opts_.filename, kAppendFlags, st);
  if (fd) {
    Adopt(std::move(*fd), st);
    return {};
  }
  // Moved aside by another writer's rotation since the look: a new file,
  // or the one that writer started.
  if (fd.error().IsErrno(ENOENT)) return Create(dir_fd, opts_.file_mode);
  if (!fd.error().IsErrno(EACCES) && !fd.error().IsErrno(EPERM))
    return fd.error();
  // The present file may not be written by us: move it aside as a backup
  // and start a new one.
  return MoveAsideAndCreate(dir_fd);
}

// Renames the present file, if any, to a backup name and starts a new one,
// with no bit the old one lacked.
base::Status RotatingWriter::MoveAsideAndCreate(int dir_fd) {
  mode_t mode = opts_.file_mode;
  struct stat st {};
  if (int err = LookUp(dir_fd, name_, st); err == 0) {
    if (auto ok = CheckRegular(opts_.filename, st); !ok) return ok;
    mode &= st.st_mode;
    // A backup is never replaced: when two rotations fall in one
    // millisecond, the later one takes the next free millisecond.
    auto t = opts_.clock ? opts_.clock() : system_clock::now();
    int moved = RenameNoReplace(dir_fd, name_, BackupName(name_, t));
    for (int i = 1; i < kBackupNameTries && moved == EEXIST; ++i) {
      t += std::chrono::milliseconds(1);
      moved = RenameNoReplace(dir_fd, name_, BackupName(name_, t));
    }
    if (moved != 0) {
      return base::Error::FromErrno(moved, "rename " + opts_.filename + " " +
                                               BackupName(opts_.filename, t));
    }
  } else if (err != ENOENT) {
    return base::Error::FromErrno(err, "stat " + opts_.filename);
  }
  return Create(dir_fd, mode);
}

// Starts the file anew. When another writer (one that does not take the
// lock) made it first, its file is taken as found.
base::Status RotatingWriter::Create(int dir_fd, mode_t mode) {
  struct stat st {};
  auto fd = OpenOrCreate(dir_fd, name_, opts_.filename, kAppendFlags, mode, st);
  if (!fd) return fd.error();
  Adopt(std::move(*fd), st);
  return {};
}

// Makes `fd` the file written to. A file found writable by group or others
// stops being so: nobody else may add records to the log or change them.
void RotatingWriter::Adopt(base::UniqueFd fd, struct stat& st) {
  int err = 0;
  DropOthersWrite(fd.get(), st, &err);
  fd_ = std::move(fd);
  size_ = static_cast<std::uint64_t>(st.st_size);
}

bool RotatingWriter::WaitForCleanup(std::chrono::milliseconds timeout) {
  return cleaner_.WaitIdle(timeout);
}

std::uint64_t RotatingWriter::cleanups_started() const {
  return cleaner_.started();
}

}  // namespace lumor::logfile
