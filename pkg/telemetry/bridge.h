// The log bridge: a structured-log handler that converts each record to the
// OpenTelemetry logs data model and emits it through a logger provider.
//
// Conversion: the record's time becomes the timestamp, the level the
// severity (level + 9, so Debug 5, Info 9, Warn 13, Error 17, within 1..24)
// with the level's name as severity text, the message the body (text), and
// the logger's and record's attributes the attributes, groups as maps.
// Unsigned integers above the signed 64-bit range become their decimal text,
// durations whole nanoseconds, lists arrays, source locations maps of
// "function", "file" and "line".
#ifndef LUMOR_PKG_TELEMETRY_BRIDGE_H_
#define LUMOR_PKG_TELEMETRY_BRIDGE_H_

#include <memory>
#include <string>

#include "pkg/slog/slog.h"
#include "pkg/telemetry/otel.h"

namespace lumor::telemetry {

// The instrumentation name of the agent's bridge.
inline constexpr char kInstrumentationName[] = "lumor-agent";

// A bridge emitting through the logger of scope `name` from `provider`.
// Enabled asks that logger; Handle always succeeds.
std::shared_ptr<slog::Handler> NewBridgeHandler(
    std::string name, std::shared_ptr<OTelLoggerProvider> provider);

// The severity number of a structured-log level.
int SeverityOf(slog::Level level);

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_BRIDGE_H_
