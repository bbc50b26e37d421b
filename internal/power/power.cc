#include "internal/power/power.h"

namespace lumor::power {

void Init() {}

}  // namespace lumor::power
