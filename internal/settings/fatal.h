// Fatal start-up errors: the message and the start-up thread's stack on
// standard error, then exit status 2.
#ifndef LUMOR_INTERNAL_SETTINGS_FATAL_H_
#define LUMOR_INTERNAL_SETTINGS_FATAL_H_

#include <string>
#include <string_view>

namespace lumor::settings {

// Writes `message`, an empty line, "stack of the start-up thread:" and the
// calling thread's stack (logging::WriteStackTrace) to standard error and ends
// the process with status 2 at once, without running exit handlers or flushing
// standard output.
[[noreturn]] void FatalStartup(std::string_view message);

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_FATAL_H_
