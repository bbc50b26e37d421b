#include "pkg/logfile/logfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <system_error>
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

// Opens the present `name` in `dir_fd` for appending, checking once it is
// open that it is still a regular file (the name may have been replaced
// since it was looked at). `st` then describes the open file.
base::Result<int> OpenExisting(int dir_fd, const std::string& name,
                               const std::string& path, struct stat& st) {
  int fd = ::openat(dir_fd, name.c_str(), kOpenFlags);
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

// Makes `name` in `dir_fd` with `mode` and opens it for appending; only a
// name that nothing holds yet (O_EXCL), so nothing planted is taken over.
base::Result<int> CreateNew(int dir_fd, const std::string& name,
                            const std::string& path, mode_t mode) {
  int fd = ::openat(dir_fd, name.c_str(), kOpenFlags | O_CREAT | O_EXCL, mode);
  if (fd < 0) return base::Error::FromErrno(errno, "open " + path);
  return fd;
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
  if (fd_ >= 0 && FileDeleted()) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    if (auto st = OpenExistingOrNew(data.size()); !st) return st;
  }
  if (size_ + data.size() > opts_.max_size) {
    if (auto st = Rotate(); !st) return st;
  }
  // A regular file never refuses a write for being full, so the stall limit
  // never comes into play here.
  return base::WriteAll(fd_, data, base::kWriteStallLimit, &size_);
}

void RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Whether the open file has lost its last name: deleted (by a clean-up, by
// hand) while the writer held it.
bool RotatingWriter::FileDeleted() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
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
  auto fd = OpenExisting(dir_fd, name_, opts_.filename, st);
  if (!fd) {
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
    // Two rotations within one millisecond would name the same backup;
    // the later one takes the next free millisecond instead of replacing it.
    auto t = Now();
    std::string backup = BackupName(name_, t);
    struct stat taken {};
    for (int i = 0; i < 1000 && LookUp(dir_fd, backup, taken) == 0; ++i) {
      t += std::chrono::milliseconds(1);
      backup = BackupName(name_, t);
    }
    if (::renameat(dir_fd, name_.c_str(), dir_fd, backup.c_str()) != 0) {
      return base::Error::FromErrno(errno, "rename " + opts_.filename + " " +
                                               BackupName(opts_.filename, t));
    }
  } else if (err != ENOENT) {
    return base::Error::FromErrno(err, "stat " + opts_.filename);
  }
  return Create(dir_fd, mode);
}

base::Status RotatingWriter::Create(int dir_fd, mode_t mode) {
  auto fd = CreateNew(dir_fd, name_, opts_.filename, mode);
  if (!fd) return fd.error();
  fd_ = *fd;
  size_ = 0;
  return {};
}

base::Status RotatingWriter::Rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
  const std::string name = NameOf(filename);
  auto open = [&]() -> base::Result<int> {
    struct stat st {};
    int err = LookUp(*dir, name, st);
    if (err == ENOENT) return CreateNew(*dir, name, filename, mode);
    if (err != 0) return base::Error::FromErrno(err, "open " + filename);
    if (auto ok = CheckRegular(filename, st); !ok) return ok.error();
    return OpenExisting(*dir, name, filename, st);
  };
  auto fd = open();
  ::close(*dir);
  if (!fd) return fd.error();
  ::close(*fd);
  return {};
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
