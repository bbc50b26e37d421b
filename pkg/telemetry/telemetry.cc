/*
 * Builds a handler chain that gives each record first to the caller's handler and then to a log
 * bridge behind a process-wide gate. The fan-out asks its children whether they want the record
 * before it hands it on, and the gated child answers from two atomics before it turns to its inner
 * handler. Deriving with attributes or a group rebuilds the chain around newly derived children.
 * The gate state lives outside the handlers, so derived ones follow it too.
 */
#include "pkg/telemetry/telemetry.h"

#include <atomic>
#include <memory>

#include "pkg/telemetry/bridge.h"
#include "pkg/telemetry/fanout.h"
#include "pkg/telemetry/otel.h"

namespace lumor::telemetry {

std::atomic<std::uint32_t> telemetryGate{0};
std::atomic<slog::Level> telemetryMinLevel{slog::Level::kInfo};

namespace {

// The gate is read before the level. A thread that stores the level first and then opens the gate
// has that level seen by readers that find the gate opened by that store, even though the level
// itself is relaxed.
bool gateOpenFor(slog::Level level) {
  return telemetryGate.load() != 0 &&
         level >= telemetryMinLevel.load(std::memory_order_relaxed);
}

}  // namespace

multiHandler::multiHandler(
    std::vector<std::shared_ptr<slog::Handler>> handlers) {
  handlers_.reserve(handlers.size());
  for (auto& h : handlers) {
    // Dropping null here lets the other methods call each child without a check.
    if (h) handlers_.push_back(std::move(h));
  }
}

bool multiHandler::Enabled(const base::Context& ctx, slog::Level level) const {
  for (const auto& h : handlers_) {
    if (h->Enabled(ctx, level)) return true;
  }
  return false;
}

base::Status multiHandler::Handle(const base::Context& ctx,
                                  slog::Record record) {
  // Each child is asked once, up front, so that the last child to handle the
  // record can take it instead of a copy: with the telemetry gate closed the
  // JSON handler is the only one, and the record is never copied.
  constexpr std::size_t kInline = 8;
  // Left uninitialised because the first loop below fills each slot that is read; the heap is used
  // only from nine children up.
  bool inline_enabled[kInline];
  std::unique_ptr<bool[]> more_enabled;
  bool* enabled = inline_enabled;
  if (handlers_.size() > kInline) {
    more_enabled = std::make_unique<bool[]>(handlers_.size());
    enabled = more_enabled.get();
  }
  // The size stands for "no child enabled". With answers true, false, true, last ends as 2: child
  // 0 gets a copy, child 1 is skipped and child 2 takes the record itself.
  std::size_t last = handlers_.size();
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    // The answers are kept rather than asked for again, since the gate may switch between the
    // loops and the move must happen at the final use of the record.
    enabled[i] = handlers_[i]->Enabled(ctx, record.level);
    if (enabled[i]) last = i;
  }
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    if (!enabled[i]) continue;
    // A copy has its own attribute list: attributes one child adds are not
    // seen by the next.
    base::Status st = i == last ? handlers_[i]->Handle(ctx, std::move(record))
                                : handlers_[i]->Handle(ctx, record);
    if (!st) return st;
  }
  return {};
}

std::shared_ptr<slog::Handler> multiHandler::WithAttrs(
    std::vector<slog::Attr> attrs) const {
  std::vector<std::shared_ptr<slog::Handler>> children;
  children.reserve(handlers_.size());
  // Each child gets its own copy of attrs, because the next one still needs the list. A child that
  // returns null is dropped by the constructor.
  for (const auto& h : handlers_) children.push_back(h->WithAttrs(attrs));
  return std::make_shared<multiHandler>(std::move(children));
}

std::shared_ptr<slog::Handler> multiHandler::WithGroup(std::string name) const {
  std::vector<std::shared_ptr<slog::Handler>> children;
  children.reserve(handlers_.size());
  for (const auto& h : handlers_) children.push_back(h->WithGroup(name));
  return std::make_shared<multiHandler>(std::move(children));
}

gatedHandler::gatedHandler(std::shared_ptr<slog::Handler> inner)
    : inner_(std::move(inner)) {}

bool gatedHandler::Enabled(const base::Context& ctx, slog::Level level) const {
  return gateOpenFor(level) && inner_->Enabled(ctx, level);
}

base::Status gatedHandler::Handle(const base::Context& ctx,
                                  slog::Record record) {
  // Checked again because the gate may have closed since Enabled was asked, or Handle may be
  // called without asking.
  if (!gateOpenFor(record.level)) return {};
  return inner_->Handle(ctx, std::move(record));
}

std::shared_ptr<slog::Handler> gatedHandler::WithAttrs(
    std::vector<slog::Attr> attrs) const {
  // The derived inner handler is wrapped again; returned bare, it would bypass the gate.
  return std::make_shared<gatedHandler>(inner_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<slog::Handler> gatedHandler::WithGroup(std::string name) const {
  return std::make_shared<gatedHandler>(inner_->WithGroup(std::move(name)));
}

std::shared_ptr<slog::Handler> NewOTelMultiHandler(
    std::shared_ptr<slog::Handler> h) {
  auto bridge = NewBridgeHandler(kInstrumentationName, GetLoggerProvider());
  // The order matters: an error from h keeps the record from the bridge, while a bridge error is
  // returned only after h has handled the record.
  return std::make_shared<multiHandler>(
      std::vector<std::shared_ptr<slog::Handler>>{
          std::move(h), std::make_shared<gatedHandler>(std::move(bridge))});
}

}  // namespace lumor::telemetry
