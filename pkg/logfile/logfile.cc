#include "pkg/logfile/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lumor::logfile {

namespace {

using std::chrono::system_clock;

// The length of "2006-01-02T15-04-05.000".
constexpr std::size_t kTimeLen = 23;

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

void AppendPadded(std::string& out, long long v, int width) {
  std::string digits = std::to_string(v);
  for (int n = static_cast<int>(digits.size()); n < width; ++n)
    out.push_back('0');
  out += digits;
}

// "2006-01-02T15-04-05.000" in UTC.
std::string TimeText(system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t.time_since_epoch());
  auto day = floor<days>(ms);
  year_month_day ymd{sys_days(day)};
  long long in_day = (ms - day).count();
  std::string s;
  s.reserve(kTimeLen);
  AppendPadded(s, static_cast<int>(ymd.year()), 4);
  s.push_back('-');
  AppendPadded(s, static_cast<unsigned>(ymd.month()), 2);
  s.push_back('-');
  AppendPadded(s, static_cast<unsigned>(ymd.day()), 2);
  s.push_back('T');
  AppendPadded(s, in_day / 3600000, 2);
  s.push_back('-');
  AppendPadded(s, in_day / 60000 % 60, 2);
  s.push_back('-');
  AppendPadded(s, in_day / 1000 % 60, 2);
  s.push_back('.');
  AppendPadded(s, in_day % 1000, 3);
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

base::Status WriteAll(int fd, std::string_view data, std::uint64_t& written) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "write");
    }
    written += static_cast<std::uint64_t>(n);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Deletes the oldest backups of `filename` beyond the newest `keep`. Errors
// are ignored: a backup that cannot be deleted now is tried again after the
// next rotation.
void RemoveOldBackups(const std::string& filename, std::int64_t keep) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> backups;  // time text, name
  std::error_code ec;
  fs::directory_iterator it(DirOf(filename), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (auto t = BackupTime(filename, name))
      backups.emplace_back(std::move(*t), name);
  }
  if (static_cast<std::int64_t>(backups.size()) <= keep) return;
  // The time text sorts like the time it names.
  std::sort(backups.begin(), backups.end(), std::greater<>());
  std::string dir = DirOf(filename);
  for (std::size_t i = static_cast<std::size_t>(keep); i < backups.size();
       ++i) {
    ::unlink((dir + "/" + backups[i].second).c_str());
  }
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
    : opts_(std::move(options)), cleaner_(std::make_shared<Cleaner>()) {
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
  return WriteAll(fd_, data, size_);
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
  struct stat st {};
  if (::stat(opts_.filename.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return base::Error::FromErrno(errno, "stat " + opts_.filename);
    if (auto s = OpenNew(); !s) return s;
    RequestCleanup();
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) + write_len > opts_.max_size)
    return Rotate();
  int fd = ::open(opts_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err != EACCES && err != EPERM)
      return base::Error::FromErrno(err, "open " + opts_.filename);
    // The present file may not be written by us: move it aside as a backup
    // and start a new one.
    if (auto s = OpenNew(); !s) return s;
  } else {
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  RequestCleanup();
  return {};
}

base::Status RotatingWriter::OpenNew() {
  if (auto st = MakeDirs(DirOf(opts_.filename), 0755); !st) return st;
  mode_t mode = opts_.file_mode;
  struct stat st {};
  if (::stat(opts_.filename.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    // Two rotations within one millisecond would name the same backup;
    // the later one takes the next free millisecond instead of replacing it.
    auto t = Now();
    std::string backup = BackupName(opts_.filename, t);
    for (int i = 0; i < 1000 && ::access(backup.c_str(), F_OK) == 0; ++i) {
      t += std::chrono::milliseconds(1);
      backup = BackupName(opts_.filename, t);
    }
    if (::rename(opts_.filename.c_str(), backup.c_str()) != 0) {
      return base::Error::FromErrno(errno,
                                    "rename " + opts_.filename + " " + backup);
    }
  }
  int fd = ::open(opts_.filename.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::Error::FromErrno(errno, "open " + opts_.filename);
  fd_ = fd;
  size_ = 0;
  return {};
}

base::Status RotatingWriter::Rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (auto st = OpenNew(); !st) return st;
  RequestCleanup();
  return {};
}

void RotatingWriter::RequestCleanup() {
  if (opts_.max_backups <= 0) return;
  {
    std::lock_guard lock(cleaner_->mu);
    cleaner_->pending = true;
    if (cleaner_->running) return;
    cleaner_->running = true;
  }
  try {
    std::thread([c = cleaner_] { Cleaner::Run(c); }).detach();
  } catch (const std::system_error&) {
    Cleaner::Run(cleaner_);  // no thread to be had: clean up here
  }
}

bool RotatingWriter::WaitForCleanup(std::chrono::milliseconds timeout) {
  std::unique_lock lock(cleaner_->mu);
  return cleaner_->idle.wait_for(
      lock, timeout, [&] { return !cleaner_->pending && !cleaner_->running; });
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

base::Status MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno(ENOTDIR, "mkdir " + dir);
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MakeDirs(trimmed.substr(0, slash), mode); !s) return s;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
      return {};
    return base::Error::FromErrno(err, "mkdir " + trimmed);
  }
  return {};
}

}  // namespace lumor::logfile
