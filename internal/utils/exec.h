// Running external programs bound to a cancellation context.
#ifndef LUMOR_INTERNAL_UTILS_EXEC_H_
#define LUMOR_INTERNAL_UTILS_EXEC_H_

#include <chrono>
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

// After a program has exited, at most this long is waited for the rest of
// its output: something it started that still holds the output pipe open
// (a daemon it spawned, a child it left running) is killed then, and the
// output read by that moment is the program's output, with its exit status.
inline constexpr std::chrono::milliseconds kOutputGrace{1000};

// Runs `name` (looked up on PATH when it has no slash; empty and relative
// PATH entries are skipped) with `args`, no shell, standard input from
// /dev/null, standard output and error collected together in the order
// written (up to kMaxCmdOutput bytes). With `env` empty the program inherits
// the environment, otherwise it gets exactly `env`. The program runs in a
// process group of its own with default signal dispositions and an empty
// signal mask, and the kernel kills it (SIGKILL) should this process end
// while it runs, by SIGKILL too. Programs run one at a time: a call waits,
// bounded by its `ctx`, while another call's program runs. Results, in this
// order of precedence:
//   - `ctx` ended before the run finished: the group is killed (SIGKILL) and
//     the result is (output so far, -1, ctx's error), whatever the program did;
//   - output cut at kMaxCmdOutput and the program killed for it: (the first
//     kMaxCmdOutput bytes, 0, no error), `truncated` set;
//   - exit 0: (output, 0, no error);
//   - exit 1..255: (output, status, "exit status N");
//   - killed by a signal: (output, -1, "signal: killed" and the like);
//   - not found or not started: ("", -1, the look-up or system error).
// The program's exit ends the run once its output is complete, or
// kOutputGrace later. Whatever is left of its process group then is killed
// (SIGKILL); in a process that called BecomeChildSubreaper, so is every
// process the program left behind outside its group (double forks, new
// sessions), which comes back to this process as its child. Each is reaped
// and every descriptor closed. No time limit of its own: `ctx` is the only
// bound (a process that SIGKILL does not end within two seconds, one in an
// uninterruptible sleep, is left to the end of this process).
CmdResult ExecuteCmd(const base::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// Makes this process a child subreaper (PR_SET_CHILD_SUBREAPER): whatever a
// program started by ExecuteCmd leaves behind is reparented to this process
// rather than to init, so the run can kill and reap it. From then on every
// child process left when a run ends is taken for that run's leftovers: call
// it only in a process whose children are all ExecuteCmd's. Returns whether
// the kernel agreed.
bool BecomeChildSubreaper();

// Kills the program being run, its process group and every other child of
// this process (with what those leave behind, which comes back to a
// subreaper), with SIGKILL, and reaps them: in moments, at most two seconds
// waiting for a runner on another thread to give the children up and two
// for them to end. Meant for the paths that end the process (a handler of
// the signals that end it, a fatal error, the end of main) right before it
// ends: no program is started after it, and an ExecuteCmd call then in
// progress gives its program up to it and returns (output so far, -1,
// "signal: killed"). Async-signal-safe; a second call, from another thread,
// waits for the first to finish.
void KillCommandsForExit();

// The seam through which measurements run programs, so tests can fake them.
using CommandRunner = std::function<CmdResult(
    const base::Context&, const std::string&, const std::vector<std::string>&,
    const std::vector<std::string>&)>;

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_EXEC_H_
