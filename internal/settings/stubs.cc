// Placeholder until the settings component lands.
#include "internal/settings/settings.h"

namespace lumor::settings {

void Init() {}
std::shared_ptr<const slog::Logger> GetDefaultLogger() { return slog::Default(); }

}  // namespace lumor::settings
