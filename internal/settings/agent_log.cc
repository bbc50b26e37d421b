// Placeholder until the agent log lands.
#include "internal/settings/settings.h"

namespace lumor::settings {

std::shared_ptr<const slog::Logger> GetDefaultLogger() { return slog::Default(); }

}  // namespace lumor::settings
