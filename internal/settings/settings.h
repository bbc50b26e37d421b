// The settings component: the registry filled from the environment, platform
// detection for the tool directories, and the agent log.
#ifndef LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
#define LUMOR_INTERNAL_SETTINGS_SETTINGS_H_

#include <memory>

#include "pkg/slog/slog.h"

namespace lumor::settings {

// Component start-up. An invalid LUMOR_ENV writes the error with the
// start-up stack to standard error and exits with status 2.
void Init();

// The process default logger; the first call builds the agent log.
std::shared_ptr<const slog::Logger> GetDefaultLogger();

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
