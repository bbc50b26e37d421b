/*
 * Fans records out to several handlers and keeps the telemetry branch behind a process-wide gate.
 * NewOTelMultiHandler joins the given handler and a gated bridge when a provider is installed at
 * that moment. The gate starts at zero, so the bridge receives nothing until a non-zero value is
 * stored. Deriving with attributes or a group derives the children and wraps them again, so the
 * fan-out and the gate carry over to derived loggers.
 */
#include "pkg/telemetry/telemetry.h"

#include "pkg/telemetry/otel.h"

namespace lumor::telemetry {

std::atomic<std::uint32_t> telemetryGate{0};
std::atomic<slog::Level> telemetryMinLevel{slog::Level::kInfo};

namespace {

// The two atomics are read separately, so a thread may see a new gate value with the previous
// minimum level. With the initial minimum of Info (0), Debug (-4) stays out even when the gate is
// open.
bool gateOpenFor(slog::Level level) {
  return telemetryGate.load() != 0 &&
         level >= telemetryMinLevel.load(std::memory_order_relaxed);
}

}  // namespace

bool multiHandler::Enabled(const base::Context& ctx, slog::Level level) const {
  for (const auto& h : handlers_) {
    if (h->Enabled(ctx, level)) return true;
  }
  return false;
}

base::Status multiHandler::Handle(const base::Context& ctx,
                                  slog::Record record) {
  // Each enabled child is handed its record once the next enabled child is
  // known: the ones before the last take copies, the last takes the record
  // itself. Each child is asked once whether it is enabled.
  slog::Handler* pending = nullptr;
  // With children A enabled, B not and C enabled, A becomes pending, B is skipped, and reaching C
  // hands A a copy; C gets the moved record after the loop. Moving any earlier would leave the
  // next child an emptied record.
  for (const auto& h : handlers_) {
    if (!h->Enabled(ctx, record.level)) continue;
    if (pending != nullptr) {
      // On an error the child just found enabled gets nothing, and those after it are not even
      // asked.
      if (base::Status st = pending->Handle(ctx, record); !st) return st;
    }
    pending = h.get();
  }
  if (pending != nullptr) return pending->Handle(ctx, std::move(record));
  return {};
}

std::shared_ptr<slog::Handler> multiHandler::WithAttrs(
    std::vector<slog::Attr> attrs) const {
  std::vector<std::shared_ptr<slog::Handler>> children;
  children.reserve(handlers_.size());
  // The last child takes the attributes themselves, the others copies.
  for (std::size_t i = 0; i + 1 < handlers_.size(); ++i)
    children.push_back(handlers_[i]->WithAttrs(attrs));
  // Calling back() on an empty vector is undefined, hence the check; the loop above tests i + 1
  // because size() - 1 would wrap around at zero.
  if (!handlers_.empty())
    children.push_back(handlers_.back()->WithAttrs(std::move(attrs)));
  return std::make_shared<multiHandler>(std::move(children));
}

std::shared_ptr<slog::Handler> multiHandler::WithGroup(std::string name) const {
  std::vector<std::shared_ptr<slog::Handler>> children;
  children.reserve(handlers_.size());
  for (const auto& h : handlers_) children.push_back(h->WithGroup(name));
  return std::make_shared<multiHandler>(std::move(children));
}

bool gatedHandler::Enabled(const base::Context& ctx, slog::Level level) const {
  return gateOpenFor(level) && inner_->Enabled(ctx, level);
}

base::Status gatedHandler::Handle(const base::Context& ctx,
                                  slog::Record record) {
  // Checked again because the gate may have closed since Enabled was asked, or the caller may not
  // have asked.
  if (!gateOpenFor(record.level)) return {};
  return inner_->Handle(ctx, std::move(record));
}

std::shared_ptr<slog::Handler> gatedHandler::WithAttrs(
    std::vector<slog::Attr> attrs) const {
  return std::make_shared<gatedHandler>(inner_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<slog::Handler> gatedHandler::WithGroup(std::string name) const {
  return std::make_shared<gatedHandler>(inner_->WithGroup(std::move(name)));
}

std::shared_ptr<slog::Handler> NewOTelMultiHandler(
    std::shared_ptr<slog::Handler> h) {
  std::shared_ptr<OTelLoggerProvider> provider = GetLoggerProvider();
  // The handler comes back unwrapped, and a provider installed afterwards has no effect on it.
  if (provider == nullptr) return h;
  auto bridge = NewBridgeHandler("lumor-agent", provider);
  // The given handler stands first, so an error from it keeps the record from the bridge, while
  // the bridge cannot hold records back from it.
  return std::make_shared<multiHandler>(
      std::vector<std::shared_ptr<slog::Handler>>{
          std::move(h), std::make_shared<gatedHandler>(std::move(bridge))});
}

}  // namespace lumor::telemetry
