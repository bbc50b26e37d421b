// The power component's start-up.
#ifndef LUMOR_INTERNAL_POWER_POWER_H_
#define LUMOR_INTERNAL_POWER_POWER_H_

namespace lumor::power {

// Takes the component logger (the default logger with "service" = "power").
void Init();

}  // namespace lumor::power

#endif  // LUMOR_INTERNAL_POWER_POWER_H_
