// The agent's version and build string.
#ifndef LUMOR_INTERNAL_SETTINGS_VERSION_H_
#define LUMOR_INTERNAL_SETTINGS_VERSION_H_

namespace lumor::settings {

// The agent's version and build string, set by the build ("0.0.0" and "0"
// when it does not set them).
extern const char AgentVersion[];
extern const char AgentBuild[];

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_VERSION_H_
