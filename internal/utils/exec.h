// Running external programs bound to a cancellation context.
#ifndef LUMOR_INTERNAL_UTILS_EXEC_H_
#define LUMOR_INTERNAL_UTILS_EXEC_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"

namespace lumor::utils {

struct CmdResult {
  std::string output;                // standard output and error, as written
  int exit_code = -1;                // 0..255, or -1
  std::optional<base::Error> error;  // absent exactly on success
  bool truncated = false;  // the program wrote more than kMaxCmdOutput bytes
};

// At most this much output is read. A program that writes more is cut off
// there: its process group is killed, and the run counts as a success with
// the first kMaxCmdOutput bytes (`truncated` set), unless the program ended
// on its own first with a failure. So a program that never stops printing
// costs no more than one that prints its output and exits.
inline constexpr size_t kMaxCmdOutput = 1 << 20;

// The cause wrapped by the error for a bare name not found on PATH:
// `exec: "name": executable file not found in $PATH`.
const base::Error& ErrExecutableNotFound();

// Runs `name` (looked up on PATH when it has no slash; empty and relative
// PATH entries are skipped) with `args`, no shell, standard input from
// /dev/null, standard output and error collected together in the order
// written (up to kMaxCmdOutput bytes). With `env` empty the program inherits
// the environment, otherwise it gets exactly `env`. The program runs in a
// process group of its own with default signal dispositions and an empty
// signal mask, and the kernel kills it (SIGKILL) should this process end
// while it runs, by SIGKILL too (what the program started itself is not
// reached that way: KillRunningCommands kills the whole group). Results, in
// this order of precedence:
//   - `ctx` ended before the run finished: the group is killed (SIGKILL) and
//     the result is (output so far, -1, ctx's error), whatever the program did;
//   - output cut at kMaxCmdOutput and the program killed for it: (the first
//     kMaxCmdOutput bytes, 0, no error), `truncated` set;
//   - exit 0: (output, 0, no error);
//   - exit 1..255: (output, status, "exit status N");
//   - killed by a signal: (output, -1, "signal: killed" and the like);
//   - not found or not started: ("", -1, the look-up or system error).
// The child is always reaped and every descriptor closed. No time limit of its
// own: `ctx` is the only bound.
CmdResult ExecuteCmd(const base::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// Kills the process group of every program that ExecuteCmd is running in
// this process, at once (SIGKILL), and reaps each program, waiting up to
// about two seconds for each one to end. Returns how many it killed.
// Async-signal-safe: it is meant for a handler of the signals that end the
// process (SIGINT, SIGTERM, SIGHUP and the like) that ends it right after, so
// that an interrupted run leaves no program behind. An ExecuteCmd call whose
// program it killed returns (output so far, -1, "signal: killed"), if the
// process goes on.
int KillRunningCommands();

// The seam through which measurements run programs, so tests can fake them.
using CommandRunner = std::function<CmdResult(
    const base::Context&, const std::string&, const std::vector<std::string>&,
    const std::vector<std::string>&)>;

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_EXEC_H_
