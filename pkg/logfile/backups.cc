#include "pkg/logfile/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "pkg/base/format.h"
#include "pkg/base/thread.h"
#include "pkg/base/unique_fd.h"
#include "pkg/logfile/safe_file.h"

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
  if (slash != std::string::npos) p.dir = filename.substr(0, slash + 1);
  const std::string base = NameOf(filename);
  auto dot = base.rfind('.');
  if (dot != std::string::npos) p.ext = base.substr(dot);
  p.prefix = base.substr(0, base.size() - p.ext.size()) + "-";
  return p;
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

// The time text of `name` when it names a backup of the file split into
// `p`.
std::optional<std::string> BackupTimeOf(const NameParts& p,
                                        std::string_view name) {
  if (name.size() != p.prefix.size() + kTimeLen + p.ext.size())
    return std::nullopt;
  if (name.substr(0, p.prefix.size()) != p.prefix) return std::nullopt;
  if (name.substr(name.size() - p.ext.size()) != p.ext) return std::nullopt;
  std::string_view t = name.substr(p.prefix.size(), kTimeLen);
  if (!IsTimeText(t)) return std::nullopt;
  return std::string(t);
}

// The backups of `filename` in `dir_fd` (regular files named like one), as
// (time text, name), newest first. An unreadable directory has none.
std::vector<std::pair<std::string, std::string>> ListBackups(
    int dir_fd, const std::string& filename) {
  std::vector<std::pair<std::string, std::string>> backups;
  base::UniqueFd list_fd(
      ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd.valid()) return backups;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(list_fd.get()), ::closedir);
  if (d == nullptr) return backups;
  list_fd.release();  // closedir closes it
  const NameParts parts = Split(filename);
  // readdir64: on a 32-bit system the plain readdir fails with EOVERFLOW on
  // an entry whose offset cookie needs 64 bits (a 32-bit program on a 64-bit
  // kernel, as under an emulator, is handed such cookies by ext4).
  while (const dirent64* e = ::readdir64(d.get())) {
    auto t = BackupTimeOf(parts, e->d_name);
    if (!t) continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = LookUp(dir_fd, e->d_name, st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) backups.emplace_back(std::move(*t), e->d_name);
  }
  std::sort(backups.begin(), backups.end(), std::greater<>());
  return backups;
}

}  // namespace

std::string BackupName(const std::string& filename,
                       system_clock::time_point t) {
  NameParts p = Split(filename);
  return p.dir + p.prefix + TimeText(t) + p.ext;
}

std::optional<std::string> BackupTime(const std::string& filename,
                                      std::string_view name) {
  return BackupTimeOf(Split(filename), name);
}

struct BackupCleaner::State {
  std::string filename;
  std::int64_t keep = 0;
  std::mutex mu;
  std::condition_variable idle;
  bool pending = false;
  bool running = false;
  std::atomic<std::uint64_t> started{0};

  static void Run(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mu);
    while (s->pending) {
      s->pending = false;
      lock.unlock();
      if (auto dir = OpenDirOf(s->filename)) {
        auto backups = ListBackups(dir->get(), s->filename);
        for (auto i = static_cast<std::size_t>(s->keep); i < backups.size();
             ++i) {
          ::unlinkat(dir->get(), backups[i].second.c_str(), 0);
        }
      }
      lock.lock();
    }
    s->running = false;
    s->idle.notify_all();
  }
};

BackupCleaner::BackupCleaner(std::string filename, std::int64_t keep)
    : state_(std::make_shared<State>()) {
  state_->filename = std::move(filename);
  state_->keep = keep;
}

void BackupCleaner::Request(int dir_fd) {
  if (state_->keep <= 0) return;
  if (static_cast<std::int64_t>(ListBackups(dir_fd, state_->filename).size()) <=
      state_->keep) {
    return;
  }
  {
    std::lock_guard lock(state_->mu);
    state_->pending = true;
    if (state_->running) return;
    state_->running = true;
  }
  state_->started.fetch_add(1, std::memory_order_relaxed);
  try {
    base::Thread(base::kSmallStack, [s = state_] { State::Run(s); }).detach();
  } catch (const std::system_error&) {
    State::Run(state_);  // no thread to be had: clean up here
  }
}

bool BackupCleaner::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_for(
      lock, timeout, [&] { return !state_->pending && !state_->running; });
}

std::uint64_t BackupCleaner::started() const {
  return state_->started.load(std::memory_order_relaxed);
}

}  // namespace lumor::logfile
