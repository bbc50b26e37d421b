#include "internal/power/power.h"

#include "internal/settings/agent_log.h"

namespace lumor::power {
namespace {

// The component logger, taken once at start-up.
const slog::Logger* g_logger = nullptr;

}  // namespace

void Init() { g_logger = &settings::ComponentLogger("power"); }

}  // namespace lumor::power
