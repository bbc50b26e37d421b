// Fan-out of log records to the local JSON log and a gated telemetry branch.
#ifndef LUMOR_PKG_TELEMETRY_TELEMETRY_H_
#define LUMOR_PKG_TELEMETRY_TELEMETRY_H_

#include <memory>

#include "pkg/slog/slog.h"

namespace lumor::telemetry {

// A handler that passes each record to `h` and then to the gated telemetry
// log bridge, built with the instrumentation name "lumor-agent" on the
// process-wide logger provider (see fanout.h and bridge.h). The gate starts
// closed, so until it is opened only `h` sees records. Never null.
std::shared_ptr<slog::Handler> NewOTelMultiHandler(
    std::shared_ptr<slog::Handler> h);

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_TELEMETRY_H_
