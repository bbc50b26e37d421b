#include "pkg/logfile/safe_file.h"

#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

namespace lumor::logfile {

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

base::Result<base::UniqueFd> OpenDirOf(const std::string& path) {
  base::UniqueFd fd(
      ::open(DirOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return base::Error::FromErrno(errno, "open " + path);
  return fd;
}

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

int LookUp(int dir_fd, const std::string& name, struct stat& st) {
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                        : errno;
}

base::Result<base::UniqueFd> OpenExisting(int dir_fd, const std::string& name,
                                          const std::string& path, int flags,
                                          struct stat& st) {
  base::UniqueFd fd(::openat(dir_fd, name.c_str(), flags));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
    return base::Error::FromErrno(errno, "open " + path);
  if (auto ok = CheckRegular(path, st); !ok) return ok.error();
  return fd;
}

base::Result<base::UniqueFd> OpenOrCreate(int dir_fd, const std::string& name,
                                          const std::string& path, int flags,
                                          mode_t mode, struct stat& st) {
  // Made and then deleted again between each look and make: given up on
  // after a few rounds.
  for (int round = 0; round < 3; ++round) {
    if (int err = LookUp(dir_fd, name, st); err == 0) {
      if (auto ok = CheckRegular(path, st); !ok) return ok.error();
      auto fd = OpenExisting(dir_fd, name, path, flags, st);
      // Moved aside (another writer's rotation) or deleted since the look:
      // look again.
      if (!fd && fd.error().IsErrno(ENOENT)) continue;
      return fd;
    } else if (err != ENOENT) {
      return base::Error::FromErrno(err, "open " + path);
    }
    base::UniqueFd fd(::openat(dir_fd, name.c_str(), flags | O_CREAT | O_EXCL,
                               mode & kMaxCreateMode));
    if (fd.valid()) {
      if (::fstat(fd.get(), &st) != 0)
        return base::Error::FromErrno(errno, "open " + path);
      return fd;
    }
    if (errno != EEXIST) return base::Error::FromErrno(errno, "open " + path);
  }
  return base::Error::FromErrno(EEXIST, "open " + path);
}

bool DropOthersWrite(int fd, struct stat& st, int* err) {
  *err = 0;
  constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
  if ((st.st_mode & kOthersWrite) == 0 || st.st_uid != ::geteuid())
    return false;
  const mode_t narrowed = st.st_mode & 07777 & ~kOthersWrite;
  if (::fchmod(fd, narrowed) != 0) {
    *err = errno;
  } else {
    st.st_mode = (st.st_mode & S_IFMT) | narrowed;
  }
  return true;
}

bool StillNamed(int fd, const std::string& path, struct stat& st) {
  struct stat named {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0 &&
         ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino;
}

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
  base::UniqueFd cur(
      ::open(dir[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) return base::Error::FromErrno(errno, "mkdir " + dir);
  std::size_t start = 0;
  while (start < dir.size()) {
    if (dir[start] == '/') {
      ++start;
      continue;
    }
    std::size_t end = std::min(dir.find('/', start), dir.size());
    const std::string elem = dir.substr(start, end - start);
    int err = ::mkdirat(cur.get(), elem.c_str(), mode) == 0 ? 0 : errno;
    if (err == 0 || err == EEXIST) {
      // A link to a directory is entered, as the path's own links are.
      cur.reset(
          ::openat(cur.get(), elem.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      err = cur.valid() ? 0 : errno;
    }
    if (err != 0) {
      return base::Error::FromErrno(err, "mkdir " + dir.substr(0, end));
    }
    start = end;
  }
  return {};
}

base::Result<EnsuredFile> EnsureFile(const std::string& filename, mode_t mode) {
  auto dir = OpenDirOf(filename);
  if (!dir) return dir.error();
  struct stat st {};
  auto fd = OpenOrCreate(dir->get(), NameOf(filename), filename, kAppendFlags,
                         mode, st);
  if (!fd) return fd.error();
  EnsuredFile found;
  found.found_mode = st.st_mode & 07777;
  found.others_could_write = DropOthersWrite(fd->get(), st, &found.drop_error);
  return found;
}

}  // namespace lumor::logfile
