// The artifacts component's start-up.
#ifndef LUMOR_INTERNAL_ARTIFACTS_ARTIFACTS_H_
#define LUMOR_INTERNAL_ARTIFACTS_ARTIFACTS_H_

namespace lumor::artifacts {

// Takes the component logger (the default logger with "service" = "artifacts").
void Init();

}  // namespace lumor::artifacts

#endif  // LUMOR_INTERNAL_ARTIFACTS_ARTIFACTS_H_
