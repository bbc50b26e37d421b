// Files in a directory that others may write to.
//
// The log directory may be writable by other users, so nothing found in it
// is trusted: these calls only ever open regular files of one name, never
// follow a symbolic link in the last component, never wait on a FIFO, never
// replace a name another process took, and never make a file that group or
// others may write. Links in the directory's own path are followed.
//
// Every call that works inside a directory takes the directory as an open
// handle (OpenDirOf) and a name in it, so that the directory cannot be
// swapped between two steps of one operation.
#ifndef LUMOR_PKG_LOGFILE_SAFE_FILE_H_
#define LUMOR_PKG_LOGFILE_SAFE_FILE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "pkg/base/result.h"
#include "pkg/base/unique_fd.h"

namespace lumor::logfile {

// How a log file is opened: append only, never through a link in the last
// component, never waiting (a FIFO without a reader), never taking a
// terminal as the controlling one.
inline constexpr int kAppendFlags =
    O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The bits a file made here may have at most: read and write for its owner,
// read for everyone else. Nobody but the owner may add to or change a log.
inline constexpr mode_t kMaxCreateMode = 0644;

// The directory part of `path` ("." when it has none) and its last element.
std::string DirOf(const std::string& path);
std::string NameOf(const std::string& path);

// A handle of the directory of `path` for the *at calls below (O_PATH:
// searching it is enough). A failure reads like a failed open of `path`.
base::Result<base::UniqueFd> OpenDirOf(const std::string& path);

// Refuses anything but a regular file of one name: a link is not followed,
// a FIFO, device, socket or directory is not written to, and a file with
// other names (a hard link to a file elsewhere) is not either. `path` names
// it in the error.
base::Status CheckRegular(const std::string& path, const struct stat& st);

// Looks `name` up in `dir_fd` without following a link. Returns 0 or the
// errno.
int LookUp(int dir_fd, const std::string& name, struct stat& st);

// Opens the present `name` in `dir_fd` with `flags` and checks, once it is
// open, that it is a regular file of one name (the name may have been
// replaced since anyone looked at it). `st` then describes the open file.
base::Result<base::UniqueFd> OpenExisting(int dir_fd, const std::string& name,
                                          const std::string& path, int flags,
                                          struct stat& st);

// Opens `name` in `dir_fd` with `flags`, making it with `mode` (never more
// than kMaxCreateMode; the umask applies too) when it is missing. Only a
// name that nothing holds yet is made (O_EXCL), so nothing planted is taken
// over; a present one is opened by the rules of OpenExisting. When another
// writer makes the file between the look and the make, its file is opened;
// when it moves the file aside between the look and the open, the name is
// looked at again. `st` then describes the open file.
base::Result<base::UniqueFd> OpenOrCreate(int dir_fd, const std::string& name,
                                          const std::string& path, int flags,
                                          mode_t mode, struct stat& st);

// Takes the group and world write bits off the open file `fd` when this
// user owns it and they are set; `st` describes it and is updated. Returns
// whether there was something to take off, and in `*err` 0 or the errno of
// a change that failed.
bool DropOthersWrite(int fd, struct stat& st, int* err);

// Whether `fd` is still the file named `path` (a link is not followed): it
// has not been deleted, nor moved aside and replaced. `st` then describes
// the open file.
bool StillNamed(int fd, const std::string& path, struct stat& st);

// Takes the exclusive lock (flock) on `fd`, waiting at most `wait` while
// another holds it. Returns 0, EWOULDBLOCK when the wait ran out, or the
// errno of a file system that has no such locks.
int TakeLock(int fd, std::chrono::milliseconds wait);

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

// What EnsureFile found.
struct EnsuredFile {
  // The permission bits the file had when it was opened.
  mode_t found_mode = 0;
  // Group or others could write to it (found_mode), and those bits were
  // taken off; or, when `drop_error` is set, could not be.
  bool others_could_write = false;
  int drop_error = 0;
};

// Makes sure `filename` exists as a regular file, creating it with `mode`
// when missing, by the rules of OpenOrCreate: a link, FIFO or device in its
// place is refused, not followed or opened, and a file that another process
// makes meanwhile is taken as found. A present file of this user that group
// or others may write loses those bits (DropOthersWrite). Its directory must
// exist. Nothing is written; the file is closed again.
base::Result<EnsuredFile> EnsureFile(const std::string& filename, mode_t mode);

}  // namespace lumor::logfile

#endif  // LUMOR_PKG_LOGFILE_SAFE_FILE_H_
