// The settings component: the registry filled from the environment, platform
// detection for the tool directories. The agent log, which every component
// logs through, is in agent_log.h.
#ifndef LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
#define LUMOR_INTERNAL_SETTINGS_SETTINGS_H_

#include <string>
#include <string_view>

#include "internal/settings/setting_name.h"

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

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
