#include "internal/config/config.h"

#include "internal/settings/agent_log.h"

namespace lumor::config {
namespace {

// The component logger, taken once at start-up.
const slog::Logger* g_logger = nullptr;

}  // namespace

void Init() { g_logger = &settings::ComponentLogger("config"); }

}  // namespace lumor::config
