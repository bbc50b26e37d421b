#include "internal/http/http.h"

#include "internal/settings/agent_log.h"

namespace lumor::http {
namespace {

// The component logger, taken once at start-up.
const slog::Logger* g_logger = nullptr;

}  // namespace

void Init() { g_logger = &settings::ComponentLogger("http"); }

}  // namespace lumor::http
