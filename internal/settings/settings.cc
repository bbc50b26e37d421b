// Placeholder until the settings registry lands.
#include "internal/settings/settings.h"

namespace lumor::settings {

void Init() {}

}  // namespace lumor::settings
