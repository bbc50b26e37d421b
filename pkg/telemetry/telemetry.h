// Fan-out of log records to the local JSON log and a gated telemetry branch.
//
//   slog::Logger log(telemetry::NewOTelMultiHandler(json_handler));
//
// The branch is an OpenTelemetry log bridge (otel.h) behind a process-wide
// gate that starts closed; nothing in the agent opens it, so records reach
// the JSON handler only.
#ifndef LUMOR_PKG_TELEMETRY_TELEMETRY_H_
#define LUMOR_PKG_TELEMETRY_TELEMETRY_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/slog/slog.h"

namespace lumor::telemetry {

// Passes each record to its children in order. A child is skipped when it is
// not enabled for the record's level; each child handles its own copy of the
// record, so attributes one child adds are not seen by the next. The first
// child error ends the fan-out and is returned. With no children it is
// enabled for no level and handles every record with success.
class multiHandler : public slog::Handler {
 public:
  explicit multiHandler(std::vector<std::shared_ptr<slog::Handler>> handlers)
      : handlers_(std::move(handlers)) {}

  // True at the first child that is enabled; later children are not asked.
  bool Enabled(const base::Context& ctx, slog::Level level) const override;
  base::Status Handle(const base::Context& ctx, slog::Record record) override;
  std::shared_ptr<slog::Handler> WithAttrs(
      std::vector<slog::Attr> attrs) const override;
  std::shared_ptr<slog::Handler> WithGroup(std::string name) const override;

 private:
  std::vector<std::shared_ptr<slog::Handler>> handlers_;
};

// Passes records to `inner` only while the process-wide telemetry gate is
// open and from the telemetry minimum level up; otherwise it is not enabled
// and drops records with success. Handlers derived from it with WithAttrs or
// WithGroup follow the same gate.
class gatedHandler : public slog::Handler {
 public:
  explicit gatedHandler(std::shared_ptr<slog::Handler> inner)
      : inner_(std::move(inner)) {}

  bool Enabled(const base::Context& ctx, slog::Level level) const override;
  base::Status Handle(const base::Context& ctx, slog::Record record) override;
  std::shared_ptr<slog::Handler> WithAttrs(
      std::vector<slog::Attr> attrs) const override;
  std::shared_ptr<slog::Handler> WithGroup(std::string name) const override;

 private:
  std::shared_ptr<slog::Handler> inner_;
};

// The gate state shared by every gatedHandler; nothing in the agent changes
// it. Non-zero while records may pass to the telemetry branch, read
// atomically on every Enabled and Handle.
extern std::atomic<std::uint32_t> telemetryGate;
// The lowest level that passes the open gate (relaxed: switching it while
// other threads log is then no data race).
extern std::atomic<slog::Level> telemetryMinLevel;

// A multiHandler of `h` and then the gated log bridge, built with the
// instrumentation name "lumor-agent" on the process-wide logger provider.
// With no provider installed the bridge could never emit, open gate or not,
// and `h` itself is returned. Never null.
std::shared_ptr<slog::Handler> NewOTelMultiHandler(
    std::shared_ptr<slog::Handler> h);

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_TELEMETRY_H_
