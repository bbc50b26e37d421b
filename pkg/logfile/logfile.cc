#include "pkg/logfile/logfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/base/format.h"
#include "pkg/base/thread.h"

namespace lumor::logfile {

namespace {

using std::chrono::system_clock;

// The length of "2006-01-02T15-04-05.000".
constexpr std::size_t kTimeLen = 23;

// Every open of a log file: append only, never through a link in the last
// component, never waiting (a FIFO without a reader), never taking a
// terminal as the controlling one.
constexpr int kOpenFlags =
    O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The lock file is only ever locked, never read or written.
constexpr int kLockOpenFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Only its owner can open it, so no other user can hold the lock.
constexpr mode_t kLockFileMode = 0600;

// How long a write waits for the lock while another writer holds it. A
// writer holds it for one write or rotation, well under a millisecond; a
// holder that is stopped or stuck costs each write this much, and the file
// misses that write.
constexpr std::chrono::milliseconds kLockWait{1000};

// How many backup names a rotation tries, one millisecond apart, when the
// name of its time is taken.
constexpr int kBackupNameTries = 1000;

struct NameParts {
  std::string dir;     // with its trailing slash, or empty
  std::string prefix;  // file name without extension, plus "-"
  std::string ext;     // ".log", or empty
};

NameParts Split(const std::string& filename) {
  NameParts p;
  auto slash = filename.rfind('/');
  std::string base = filename;
  if (slash != std::string::npos) {
    p.dir = filename.substr(0, slash + 1);
    base = filename.substr(slash + 1);
  }
  auto dot = base.rfind('.');
  if (dot != std::string::npos) p.ext = base.substr(dot);
  p.prefix = base.substr(0, base.size() - p.ext.size()) + "-";
  return p;
}

std::string DirOf(const std::string& filename) {
  auto slash = filename.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return filename.substr(0, slash);
}

std::string NameOf(const std::string& filename) {
  auto slash = filename.rfind('/');
  return slash == std::string::npos ? filename : filename.substr(slash + 1);
}

// "2006-01-02T15-04-05.000" in UTC.
std::string TimeText(system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t.time_since_epoch());
  const auto secs = floor<seconds>(ms);
  std::string s;
  s.reserve(kTimeLen);
  base::AppendDateTime(s, secs.count(), '-');
  s.push_back('.');
  base::AppendPadded(s, (ms - secs).count(), 3);
  return s;
}

// Whether `s` is a valid time in the form of TimeText.
bool IsTimeText(std::string_view s) {
  if (s.size() != kTimeLen) return false;
  static constexpr std::string_view kForm = "dddd-dd-ddTdd-dd-dd.ddd";
  for (std::size_t i = 0; i < kTimeLen; ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kForm[i] == 'd' ? !digit : s[i] != kForm[i]) return false;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  using namespace std::chrono;
  year_month_day ymd{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))),
                     day(static_cast<unsigned>(num(8, 2)))};
  return ymd.ok() && num(11, 2) < 24 && num(14, 2) < 60 && num(17, 2) < 60;
}

// Opens the directory of `filename` as a handle for the *at calls below
// (O_PATH: searching it is enough). A failure reads like a failed open of
// the file itself.
base::Result<int> OpenDir(const std::string& filename) {
  int fd = ::open(DirOf(filename).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Error::FromErrno(errno, "open " + filename);
  return fd;
}

// Refuses anything but a regular file of one name: a link is not followed,
// a FIFO, device, socket or directory is not written to, and a file with
// other names (a hard link to a file elsewhere) is not either.
base::Status CheckRegular(const std::string& path, const struct stat& st) {
  const char* what = nullptr;
  if (S_ISLNK(st.st_mode)) {
    what = "a symbolic link";
  } else if (S_ISFIFO(st.st_mode)) {
    what = "a FIFO";
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    what = "a device";
  } else if (S_ISDIR(st.st_mode)) {
    what = "a directory";
  } else if (!S_ISREG(st.st_mode)) {
    what = "a special file";
  } else if (st.st_nlink > 1) {
    what = "a file with other names";
  } else {
    return {};
  }
  return base::Error::New("open " + path + ": " + what +
                          ", not a regular file");
}

// Looks `name` up in `dir_fd` without following a link. Returns 0 or the
// errno.
int LookUp(int dir_fd, const std::string& name, struct stat& st) {
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                        : errno;
}

// Opens the present `name` in `dir_fd` with `flags`, checking once it is
// open that it is still a regular file (the name may have been replaced
// since it was looked at). `st` then describes the open file.
base::Result<int> OpenExisting(int dir_fd, const std::string& name,
                               const std::string& path, int flags,
                               struct stat& st) {
  int fd = ::openat(dir_fd, name.c_str(), flags);
  if (fd < 0) return base::Error::FromErrno(errno, "open " + path);
  base::Status ok = ::fstat(fd, &st) == 0
                        ? CheckRegular(path, st)
                        : base::Error::FromErrno(errno, "open " + path);
  if (!ok) {
    ::close(fd);
    return ok.error();
  }
  return fd;
}

// Opens `name` in `dir_fd` with `flags`, making it with `mode` when it is
// missing; only a name that nothing holds yet is made (O_EXCL), so nothing
// planted is taken over. A present name is refused unless it is a regular
// file of one name, before it is opened and again once it is. When another
// writer makes the file between the look and the make, its file is opened
// by the same rules; when it moves the file aside between the look and the
// open, the name is looked at again. `st` then describes the open file.
base::Result<int> OpenOrCreate(int dir_fd, const std::string& name,
                               const std::string& path, int flags, mode_t mode,
                               struct stat& st) {
  // Made and then deleted again between each look and make: given up on
  // after a few rounds.
  for (int round = 0; round < 3; ++round) {
    int err = LookUp(dir_fd, name, st);
    if (err == 0) {
      if (auto ok = CheckRegular(path, st); !ok) return ok.error();
      auto fd = OpenExisting(dir_fd, name, path, flags, st);
      // Moved aside (another writer's rotation) or deleted since the look:
      // look again.
      if (!fd && fd.error().IsErrno(ENOENT)) continue;
      return fd;
    }
    if (err != ENOENT) return base::Error::FromErrno(err, "open " + path);
    int fd = ::openat(dir_fd, name.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      if (::fstat(fd, &st) != 0) {
        err = errno;
        ::close(fd);
        return base::Error::FromErrno(err, "open " + path);
      }
      return fd;
    }
    if (errno != EEXIST) return base::Error::FromErrno(errno, "open " + path);
  }
  return base::Error::FromErrno(EEXIST, "open " + path);
}

// Whether `fd` is still the file named `path` (a link is not followed): it
// has not been deleted, nor moved aside and replaced by another process.
// `st` then describes it.
bool StillNamed(int fd, const std::string& path, struct stat& st) {
  struct stat named {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0 &&
         ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino;
}

// Takes the exclusive lock on `fd`, waiting at most `wait` while another
// holds it. Returns 0, EWOULDBLOCK when the wait ran out, or the errno of a
// file system that has no such locks.
int TakeLock(int fd, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::microseconds pause(50);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (Clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

// The backups of `filename` in `dir_fd` (regular files named like one), as
// (time text, name), newest first. An unreadable directory has none.
std::vector<std::pair<std::string, std::string>> ListBackups(
    int dir_fd, const std::string& filename) {
  std::vector<std::pair<std::string, std::string>> backups;
  int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return backups;
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    ::close(list_fd);
    return backups;
  }
  // readdir64: on a 32-bit system the plain readdir fails with EOVERFLOW on
  // an entry whose offset cookie needs 64 bits (a 32-bit program on a 64-bit
  // kernel, as under an emulator, is handed such cookies by ext4).
  while (const dirent64* e = ::readdir64(d)) {
    auto t = BackupTime(filename, e->d_name);
    if (!t) continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = LookUp(dir_fd, e->d_name, st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) backups.emplace_back(std::move(*t), e->d_name);
  }
  ::closedir(d);
  // The time text sorts like the time it names.
  std::sort(backups.begin(), backups.end(), std::greater<>());
  return backups;
}

// Deletes the oldest backups of `filename` beyond the newest `keep`. Errors
// are ignored: a backup that cannot be deleted now is tried again after the
// next rotation.
void RemoveOldBackups(const std::string& filename, std::int64_t keep) {
  auto dir = OpenDir(filename);
  if (!dir) return;
  auto backups = ListBackups(*dir, filename);
  for (std::size_t i = static_cast<std::size_t>(keep); i < backups.size();
       ++i) {
    ::unlinkat(*dir, backups[i].second.c_str(), 0);
  }
  ::close(*dir);
}

}  // namespace

// Deletion of old backups, run on a short-lived thread of its own. Requests
// that arrive while it runs are folded into one more pass; the thread ends
// when none is left. The thread holds this state, not the writer, so it never
// outlives what it uses.
struct RotatingWriter::Cleaner {
  std::string filename;
  std::int64_t keep = 0;
  std::mutex mu;
  std::condition_variable idle;
  bool pending = false;
  bool running = false;

  static void Run(const std::shared_ptr<Cleaner>& c) {
    std::unique_lock lock(c->mu);
    while (c->pending) {
      c->pending = false;
      lock.unlock();
      RemoveOldBackups(c->filename, c->keep);
      lock.lock();
    }
    c->running = false;
    c->idle.notify_all();
  }
};

RotatingWriter::RotatingWriter(Options options)
    : opts_(std::move(options)),
      name_(NameOf(opts_.filename)),
      lock_path_(opts_.filename + ".lock"),
      cleaner_(std::make_shared<Cleaner>()) {
  cleaner_->filename = opts_.filename;
  cleaner_->keep = opts_.max_backups;
}

RotatingWriter::~RotatingWriter() { Close(); }

system_clock::time_point RotatingWriter::Now() const {
  return opts_.clock ? opts_.clock() : system_clock::now();
}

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
  if (locked) ::flock(lock_fd_, LOCK_UN);
  return st;
}

base::Status RotatingWriter::WriteLocked(std::string_view data) {
  // Another writer may have rotated the file since the last write, or it
  // was deleted: the record goes into the file that has the name now, and
  // its size is taken afresh, as other writers may have added to it.
  struct stat st {};
  if (fd_ >= 0 && !StillNamed(fd_, opts_.filename, st)) CloseFile();
  if (fd_ < 0) {
    if (auto opened = OpenExistingOrNew(data.size()); !opened) return opened;
  } else {
    size_ = static_cast<std::uint64_t>(st.st_size);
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
    if (auto rotated = Rotate(); !rotated) return rotated;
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
      base::WriteAll(fd_, data, base::kWriteStallLimit, &written);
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
    if (::ftruncate(fd_, static_cast<off_t>(before)) == 0) {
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
  CloseFile();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void RotatingWriter::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  dirty_ = false;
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
    if (lock_fd_ < 0) {
      auto fd = OpenLockFile();
      if (!fd) return {};
      lock_fd_ = *fd;
    }
    int err = TakeLock(lock_fd_, kLockWait);
    if (err == EWOULDBLOCK) {
      return base::Error::FromErrno(
          err, "lock " + lock_path_ + ": held by another writer for " +
                   std::to_string(kLockWait.count()) + " ms");
    }
    if (err != 0) return {};
    struct stat st {};
    if (StillNamed(lock_fd_, lock_path_, st)) {
      *locked = true;
      return {};
    }
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  return {};
}

base::Result<int> RotatingWriter::OpenLockFile() {
  if (auto st = MakeDirs(DirOf(opts_.filename), 0755); !st) return st.error();
  auto dir = OpenDir(opts_.filename);
  if (!dir) return dir.error();
  struct stat st {};
  auto fd = OpenOrCreate(*dir, name_ + ".lock", lock_path_, kLockOpenFlags,
                         kLockFileMode, st);
  ::close(*dir);
  if (fd && st.st_uid != ::geteuid()) {
    ::close(*fd);
    return base::Error::New("open " + lock_path_ + ": owned by another user");
  }
  return fd;
}

base::Status RotatingWriter::OpenExistingOrNew(std::size_t write_len) {
  if (auto st = MakeDirs(DirOf(opts_.filename), 0755); !st) return st;
  auto dir = OpenDir(opts_.filename);
  if (!dir) return dir.error();
  base::Status st = OpenIn(*dir, write_len);
  if (st) RequestCleanup(*dir);
  ::close(*dir);
  return st;
}

base::Status RotatingWriter::OpenIn(int dir_fd, std::size_t write_len) {
  struct stat st {};
  if (int err = LookUp(dir_fd, name_, st); err != 0) {
    if (err != ENOENT)
      return base::Error::FromErrno(err, "stat " + opts_.filename);
    return Create(dir_fd, opts_.file_mode);
  }
  if (auto ok = CheckRegular(opts_.filename, st); !ok) return ok;
  if (static_cast<std::uint64_t>(st.st_size) + write_len > opts_.max_size)
    return MoveAsideAndCreate(dir_fd);
  auto fd = OpenExisting(dir_fd, name_, opts_.filename, kOpenFlags, st);
  if (!fd) {
    // Moved aside by another writer's rotation since the look: a new file,
    // or the one that writer started.
    if (fd.error().IsErrno(ENOENT)) return Create(dir_fd, opts_.file_mode);
    if (!fd.error().IsErrno(EACCES) && !fd.error().IsErrno(EPERM))
      return fd.error();
    // The present file may not be written by us: move it aside as a backup
    // and start a new one.
    return MoveAsideAndCreate(dir_fd);
  }
  fd_ = *fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

// Renames the present file, if any, to a backup name and starts a new one
// with its read and write bits.
base::Status RotatingWriter::MoveAsideAndCreate(int dir_fd) {
  mode_t mode = opts_.file_mode;
  struct stat st {};
  if (int err = LookUp(dir_fd, name_, st); err == 0) {
    if (auto ok = CheckRegular(opts_.filename, st); !ok) return ok;
    mode = st.st_mode & 0666;
    // A backup is never replaced: when two rotations fall in one
    // millisecond, the later one takes the next free millisecond.
    auto t = Now();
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
  auto fd = OpenOrCreate(dir_fd, name_, opts_.filename, kOpenFlags, mode, st);
  if (!fd) return fd.error();
  fd_ = *fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

base::Status RotatingWriter::Rotate() {
  CloseFile();
  if (auto st = MakeDirs(DirOf(opts_.filename), 0755); !st) return st;
  auto dir = OpenDir(opts_.filename);
  if (!dir) return dir.error();
  base::Status st = MoveAsideAndCreate(*dir);
  if (st) RequestCleanup(*dir);
  ::close(*dir);
  return st;
}

// Starts a background deletion when there are more backups than are kept.
// Looking costs one read of the directory; a thread is only started when
// there is something to delete.
void RotatingWriter::RequestCleanup(int dir_fd) {
  if (opts_.max_backups <= 0) return;
  if (static_cast<std::int64_t>(ListBackups(dir_fd, opts_.filename).size()) <=
      opts_.max_backups) {
    return;
  }
  {
    std::lock_guard lock(cleaner_->mu);
    cleaner_->pending = true;
    if (cleaner_->running) return;
    cleaner_->running = true;
  }
  cleanups_started_.fetch_add(1, std::memory_order_relaxed);
  try {
    base::Thread(base::kSmallStack, [c = cleaner_] {
      Cleaner::Run(c);
    }).detach();
  } catch (const std::system_error&) {
    Cleaner::Run(cleaner_);  // no thread to be had: clean up here
  }
}

bool RotatingWriter::WaitForCleanup(std::chrono::milliseconds timeout) {
  std::unique_lock lock(cleaner_->mu);
  return cleaner_->idle.wait_for(
      lock, timeout, [&] { return !cleaner_->pending && !cleaner_->running; });
}

std::uint64_t RotatingWriter::cleanups_started() const {
  return cleanups_started_.load(std::memory_order_relaxed);
}

std::string BackupName(const std::string& filename,
                       system_clock::time_point t) {
  NameParts p = Split(filename);
  return p.dir + p.prefix + TimeText(t) + p.ext;
}

std::optional<std::string> BackupTime(const std::string& filename,
                                      std::string_view name) {
  NameParts p = Split(filename);
  if (name.size() != p.prefix.size() + kTimeLen + p.ext.size())
    return std::nullopt;
  if (name.substr(0, p.prefix.size()) != p.prefix) return std::nullopt;
  if (name.substr(name.size() - p.ext.size()) != p.ext) return std::nullopt;
  std::string_view t = name.substr(p.prefix.size(), kTimeLen);
  if (!IsTimeText(t)) return std::nullopt;
  return std::string(t);
}

base::Status EnsureFile(const std::string& filename, mode_t mode) {
  auto dir = OpenDir(filename);
  if (!dir) return dir.error();
  struct stat st {};
  auto fd =
      OpenOrCreate(*dir, NameOf(filename), filename, kOpenFlags, mode, st);
  ::close(*dir);
  if (!fd) return fd.error();
  ::close(*fd);
  return {};
}

int RenameNoReplace(int dir_fd, const std::string& from, const std::string& to,
                    RenameMethod method) {
  if (method == RenameMethod::kBest) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return 0;
    }
    // Not every file system renames this way (network file systems, some
    // FUSE ones), nor every kernel.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    method = RenameMethod::kLink;
  }
  if (method == RenameMethod::kLink) {
    // A second name, then the old one dropped: a link never replaces
    // either.
    if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) == 0) {
      if (::unlinkat(dir_fd, from.c_str(), 0) == 0) return 0;
      int err = errno;
      ::unlinkat(dir_fd, to.c_str(), 0);
      return err;
    }
    // A file system without hard links.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  }
  // The last resort: a look, then a plain rename. Writers that take the
  // lock never race it; only a writer that does not could slip a file in
  // between.
  struct stat st {};
  if (int err = LookUp(dir_fd, to, st); err != ENOENT) {
    return err == 0 ? EEXIST : err;
  }
  return ::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
}

base::Status MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  // Refused whole rather than made in part: a path the system cannot take
  // would only leave its first PATH_MAX bytes of directories behind.
  if (dir.size() >= PATH_MAX) {
    return base::Error::FromErrno(ENAMETOOLONG, "mkdir " + dir);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno(ENOTDIR, "mkdir " + dir);
  }
  // Each element from the top down, made and then entered relative to the
  // one above it, so that no level walks the path again from the start.
  int cur = ::open(dir[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return base::Error::FromErrno(errno, "mkdir " + dir);
  std::size_t start = 0;
  while (start < dir.size()) {
    if (dir[start] == '/') {
      ++start;
      continue;
    }
    std::size_t end = std::min(dir.find('/', start), dir.size());
    const std::string elem = dir.substr(start, end - start);
    int err = ::mkdirat(cur, elem.c_str(), mode) == 0 ? 0 : errno;
    int next = -1;
    if (err == 0 || err == EEXIST) {
      // A link to a directory is entered, as the path's own links are.
      next = ::openat(cur, elem.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      err = next < 0 ? errno : 0;
    }
    ::close(cur);
    if (err != 0) {
      return base::Error::FromErrno(err, "mkdir " + dir.substr(0, end));
    }
    cur = next;
    start = end;
  }
  ::close(cur);
  return {};
}

}  // namespace lumor::logfile
