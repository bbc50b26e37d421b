// The two handlers behind NewOTelMultiHandler, and the process-wide gate of
// the telemetry branch.
#ifndef LUMOR_PKG_TELEMETRY_FANOUT_H_
#define LUMOR_PKG_TELEMETRY_FANOUT_H_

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
// enabled for no level and handles every record with success. Absent
// children are dropped when it is built.
class multiHandler : public slog::Handler {
 public:
  explicit multiHandler(std::vector<std::shared_ptr<slog::Handler>> handlers);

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
  explicit gatedHandler(std::shared_ptr<slog::Handler> inner);

  bool Enabled(const base::Context& ctx, slog::Level level) const override;
  base::Status Handle(const base::Context& ctx, slog::Record record) override;
  std::shared_ptr<slog::Handler> WithAttrs(
      std::vector<slog::Attr> attrs) const override;
  std::shared_ptr<slog::Handler> WithGroup(std::string name) const override;

 private:
  std::shared_ptr<slog::Handler> inner_;
};

// The process-wide gate state, shared by every gatedHandler (and by those
// derived from it); nothing in the agent changes it.
//
// Non-zero while records may pass to the telemetry branch. Read atomically
// on every Enabled and Handle, so it may be switched at any time.
extern std::atomic<std::uint32_t> telemetryGate;
// The lowest level that passes the open gate. Atomic as well (relaxed), so
// that switching it while other threads log is not a data race.
extern std::atomic<slog::Level> telemetryMinLevel;

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_FANOUT_H_
