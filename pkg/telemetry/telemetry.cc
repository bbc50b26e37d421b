// Placeholder until the fan-out lands.
#include "pkg/telemetry/telemetry.h"

namespace lumor::telemetry {

std::shared_ptr<slog::Handler> NewOTelMultiHandler(std::shared_ptr<slog::Handler> h) { return h; }

}  // namespace lumor::telemetry
