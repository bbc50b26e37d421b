#include "internal/http/http.h"

#include "internal/settings/settings.h"

namespace lumor::http {
namespace {

// The component logger, taken once at start-up and kept for the life of the
// process (never destroyed, so it stays usable while the process exits).
const slog::Logger* g_logger = nullptr;

}  // namespace

void Init() {
  g_logger = new slog::Logger(
      settings::GetDefaultLogger()->With({slog::String("service", "http")}));
}

}  // namespace lumor::http
