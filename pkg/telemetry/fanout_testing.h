// Test support: switching the process-wide telemetry gate, which nothing in
// the agent does.
#ifndef LUMOR_PKG_TELEMETRY_FANOUT_TESTING_H_
#define LUMOR_PKG_TELEMETRY_FANOUT_TESTING_H_

#include <atomic>
#include <cstdint>

#include "pkg/slog/slog.h"
#include "pkg/telemetry/fanout.h"

namespace lumor::telemetry {

// Non-zero opens the gate.
inline void setTelemetryGateForTest(std::uint32_t gate) {
  telemetryGate.store(gate);
}

// The lowest level that passes the open gate.
inline void setTelemetryMinLevelForTest(slog::Level level) {
  telemetryMinLevel.store(level, std::memory_order_relaxed);
}

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_FANOUT_TESTING_H_
