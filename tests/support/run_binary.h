// The one way tests run a whole program: the metricstest binary, the lab
// around it, or a tool they need. Every run has a time limit, collects what
// it is asked to collect, and reaps what it started.
#ifndef LUMOR_TESTS_SUPPORT_RUN_BINARY_H_
#define LUMOR_TESTS_SUPPORT_RUN_BINARY_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/result.h"
#include "pkg/base/unique_fd.h"

namespace lumor::testsupport {

// A pseudo-terminal pair in raw mode (bytes pass unchanged), `columns` wide
// and 24 rows high: the test reads `master`, what draws on a terminal gets
// `terminal`.
struct Pty {
  base::UniqueFd master;
  base::UniqueFd terminal;
};

// Opens one. Where none can be had (a build chroot without /dev/pts mounted,
// a mount namespace that hid it) the error says which step failed, for a
// test to give as its reason to skip.
base::Result<Pty> OpenPty(unsigned short columns);

struct Finished {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;   // -1 when the child did not exit by itself
  int term_signal = 0;  // the signal that ended the child, or 0
  bool killed = false;  // it was still there at the end and got SIGKILL
  std::string out, err;
};

// What the child's standard output or error is.
enum class Stream {
  kCaptured,   // a pipe read to its end
  kGone,       // a pipe whose reading end is closed at once: writes get EPIPE
  kClosed,     // no descriptor at all
  kDiscarded,  // /dev/null
  kTerminal,   // a pseudo-terminal (raw, 80 columns) read to its end
};

struct RunOptions {
  // The child leads a process group of its own, and signals at the limit go
  // to the whole group.
  bool own_group = false;
  // 0: at the limit the child gets SIGKILL. Otherwise it gets SIGTERM, so
  // that it can clean up, and SIGKILL `grace` later if it is still there.
  std::chrono::seconds grace{0};
};

// Runs argv with exactly `env` (argv[0] is looked up on this process's PATH
// when it has no slash), standard input from /dev/null and standard output and
// error as given (captured ones collected), for at most `limit`; a child still
// running then is stopped as `options` say and reaped.
Finished RunBounded(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env,
                    std::chrono::seconds limit,
                    Stream out_mode = Stream::kCaptured,
                    Stream err_mode = Stream::kCaptured,
                    const RunOptions& options = {});

// This process's own environment, as RunBounded takes it.
std::vector<std::string> Environ();

// Splits a command line at blanks (no quoting).
std::vector<std::string> SplitWords(std::string_view s);

// The metricstest command under test: METRICSTEST_E2E_COMMAND when set
// (split at blanks, so an emulator can come first), otherwise this build's
// binary, behind the emulator in a cross build.
std::vector<std::string> CommandUnderTest();

// A copy of a program that any user can run, for the tests that run the
// command as another user: the tree it was built in may sit in a private
// directory (a home directory is 0700 on Debian), which another user cannot
// enter. The copy is in a directory of its own, readable and searchable by
// all, under the first temporary directory that every user can reach and
// that allows running programs; it goes with the object.
class ReachableCopy {
 public:
  // Fails, saying why, when no such directory is to be had or the copy
  // cannot be made.
  static base::Result<ReachableCopy> Make(const std::string& program);
  ReachableCopy(ReachableCopy&& o) noexcept
      : dir_(std::exchange(o.dir_, {})), name_(std::move(o.name_)) {}
  ReachableCopy& operator=(ReachableCopy&&) = delete;
  ~ReachableCopy();

  // The copy's path.
  std::string path() const { return dir_ + "/" + name_; }

 private:
  ReachableCopy(std::string dir, std::string name)
      : dir_(std::move(dir)), name_(std::move(name)) {}
  std::string dir_, name_;
};

// Whether every directory above `path` and `path` itself can be searched by
// a user that is neither their owner nor in their group.
bool OthersCanReach(const std::string& path);

// Whether a network namespace can be made here (unshare -n), which every
// run of the command needs to stay off the network.
bool CanUnshareNetwork();

}  // namespace lumor::testsupport

#endif  // LUMOR_TESTS_SUPPORT_RUN_BINARY_H_
