// Running external programs bound to a cancellation context.
#ifndef LUMOR_INTERNAL_UTILS_EXEC_H_
#define LUMOR_INTERNAL_UTILS_EXEC_H_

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
};

// Runs `name` (looked up on PATH when it has no slash) with `args`, no shell,
// standard input from /dev/null, standard output and error collected together.
// With `env` empty the program inherits the environment, otherwise it gets
// exactly `env`. When `ctx` ends first, the program's process group is killed
// and the result is (output so far, -1, ctx's error).
CmdResult ExecuteCmd(const base::Context& ctx, const std::string& name,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// The seam through which measurements run programs, so tests can fake them.
using CommandRunner = std::function<CmdResult(const base::Context&, const std::string&,
                                              const std::vector<std::string>&,
                                              const std::vector<std::string>&)>;

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_EXEC_H_
