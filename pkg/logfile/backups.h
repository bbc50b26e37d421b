// The backups of a rotating log file: their names and their deletion.
//
//   agent.log  ->  agent-2024-05-01T10-15-30.123.log   (UTC rotation time)
//
// Every regular file of the log's directory named like that (name, hyphen,
// that time form, extension) counts as a backup; the time text sorts like
// the time it names.
#ifndef LUMOR_PKG_LOGFILE_BACKUPS_H_
#define LUMOR_PKG_LOGFILE_BACKUPS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumor::logfile {

// The backup name of `filename` for a rotation at `t`:
// "dir/name.ext" -> "dir/name-2006-01-02T15-04-05.000.ext", in UTC.
std::string BackupName(const std::string& filename,
                       std::chrono::system_clock::time_point t);

// The time text of a backup name of `filename` ("2006-01-02T15-04-05.000"),
// when `name` (a file name without directory) is one.
std::optional<std::string> BackupTime(const std::string& filename,
                                      std::string_view name);

// Deletes the oldest backups of a file beyond the newest `keep`, on a
// short-lived thread started only when there is one to delete. Requests that
// arrive while it runs are folded into one more pass. The thread holds its
// own state, so it never outlives what it uses, whatever becomes of the
// cleaner. Errors are ignored: a backup that cannot be deleted now is tried
// again at the next request.
class BackupCleaner {
 public:
  // 0 or a negative `keep` keeps them all.
  BackupCleaner(std::string filename, std::int64_t keep);

  // Starts a deletion when the directory `dir_fd` of the file holds more
  // backups than are kept. Looking costs one read of the directory.
  void Request(int dir_fd);

  // Waits until no deletion is pending or running, at most `timeout`.
  // Returns whether it is idle.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // How many times backups were found to delete and a deletion was started.
  std::uint64_t started() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumor::logfile

#endif  // LUMOR_PKG_LOGFILE_BACKUPS_H_
