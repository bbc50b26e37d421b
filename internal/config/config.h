// The config component's start-up.
#ifndef LUMOR_INTERNAL_CONFIG_CONFIG_H_
#define LUMOR_INTERNAL_CONFIG_CONFIG_H_

namespace lumor::config {

// Takes the component logger (the default logger with "service" = "config").
void Init();

}  // namespace lumor::config

#endif  // LUMOR_INTERNAL_CONFIG_CONFIG_H_
