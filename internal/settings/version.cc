// The agent's version and build string, passed in by the build system.
#include "internal/settings/version.h"

#ifndef LUMOR_AGENT_VERSION
#define LUMOR_AGENT_VERSION "0.0.0"
#endif
#ifndef LUMOR_AGENT_BUILD
#define LUMOR_AGENT_BUILD "0"
#endif

namespace lumor::settings {

const char AgentVersion[] = LUMOR_AGENT_VERSION;
const char AgentBuild[] = LUMOR_AGENT_BUILD;

}  // namespace lumor::settings
