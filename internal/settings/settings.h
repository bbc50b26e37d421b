// The settings component: the registry filled from the environment, platform
// detection for the tool directories, and the agent log.
#ifndef LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
#define LUMOR_INTERNAL_SETTINGS_SETTINGS_H_

#include <memory>
#include <string>
#include <string_view>

#include "internal/settings/setting_name.h"
#include "pkg/slog/slog.h"

namespace lumor::settings {

// Component start-up: the distribution-name sets, the platform hooks, then
// the registry loaded from the environment. Any error (an invalid LUMOR_ENV,
// an undeterminable home directory) writes the error with the start-up
// thread's stack to standard error and exits with status 2.
void Init();

// The value of a setting in the process registry; empty text for a number
// that is not loaded (and before Init). The registry is read-only after
// Init, so this is safe from any thread.
std::string Get(SettingName name);

// The data directory (the DirData setting): where "agent.log" is kept.
std::string DataDir();

// The process default logger; the first call builds the agent log.
std::shared_ptr<const slog::Logger> GetDefaultLogger();

// A component logger: the default logger with "service" = `service`. Each
// component takes its own once, at start-up. It is never destroyed, so it
// stays usable while the process exits.
const slog::Logger& ComponentLogger(std::string_view service);

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
