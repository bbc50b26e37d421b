/*
 * Holds the process-wide logger provider behind a mutex and turns structured-log records into
 * OpenTelemetry log records. A bridge takes one logger from its provider when it is built and
 * keeps it, so a provider installed later does not reach bridges that already exist. WithAttrs and
 * WithGroup return copies carrying a stack of group frames, and Handle folds that stack into
 * nested attributes just before emitting.
 */
#include "pkg/telemetry/otel.h"

#include <algorithm>
#include <mutex>

namespace lumor::telemetry {

namespace {

struct InstalledProvider {
  std::mutex mu;
  std::shared_ptr<OTelLoggerProvider> provider;
};

InstalledProvider& installed() {
  // Never destroyed: other threads may still log while the process exits.
  static auto* installed = new InstalledProvider();
  return *installed;
}

class BridgeHandler : public slog::Handler {
 public:
  explicit BridgeHandler(std::shared_ptr<OTelLogger> logger)
      : logger_(std::move(logger)), frames_(1) {}

  bool Enabled(const base::Context& ctx, slog::Level level) const override {
    return logger_ != nullptr && logger_->Enabled(ctx, SeverityOf(level));
  }

  base::Status Handle(const base::Context& ctx, slog::Record record) override {
    // Handle does not consult Enabled, so a bridge built without a provider has to be caught here
    // too.
    if (logger_ == nullptr) return {};
    LogRecord out;
    out.timestamp = record.time;
    out.severity_number = SeverityOf(record.level);
    out.severity_text = slog::LevelName(record.level);
    out.body = std::move(record.message);
    // The record's attributes join the innermost group; then each group,
    // when it holds anything, becomes one attribute of the group around it.
    std::vector<slog::Attr> inner = frames_.back().attrs;
    for (auto& a : record.attrs) inner.push_back(std::move(a));
    // Folds from the innermost frame outwards. With frames top {s}, req {a} and a record attribute
    // k, the single pass yields {s, req:{a, k}}. With only the top frame the loop does not run.
    for (std::size_t i = frames_.size() - 1; i > 0; --i) {
      std::vector<slog::Attr> outer = frames_[i - 1].attrs;
      if (!inner.empty())
        outer.push_back(slog::Group(frames_[i].name, std::move(inner)));
      inner = std::move(outer);
    }
    out.attributes = std::move(inner);
    logger_->Emit(ctx, std::move(out));
    return {};
  }

  std::shared_ptr<slog::Handler> WithAttrs(
      std::vector<slog::Attr> attrs) const override {
    // The copy shares the logger but owns its frames, so the handler it came from keeps its
    // attributes unchanged.
    auto h = std::make_shared<BridgeHandler>(*this);
    auto& to = h->frames_.back().attrs;
    to.insert(to.end(), attrs.begin(), attrs.end());
    return h;
  }

  std::shared_ptr<slog::Handler> WithGroup(std::string name) const override {
    auto h = std::make_shared<BridgeHandler>(*this);
    // An empty name opens no frame; later attributes then join the current group.
    if (!name.empty()) h->frames_.push_back({std::move(name), {}});
    return h;
  }

 private:
  // The attributes added at one group level; frames_[0] is the top level.
  struct Frame {
    std::string name;
    std::vector<slog::Attr> attrs;
  };
  std::shared_ptr<OTelLogger> logger_;
  std::vector<Frame> frames_;
};

}  // namespace

std::shared_ptr<OTelLoggerProvider> GetLoggerProvider() {
  std::lock_guard lock(installed().mu);
  return installed().provider;
}

void SetLoggerProvider(std::shared_ptr<OTelLoggerProvider> provider) {
  std::lock_guard lock(installed().mu);
  // After the swap the parameter holds the former provider and outlives the lock, so dropping the
  // last reference does not run its destructor under the mutex.
  installed().provider.swap(provider);
}

std::shared_ptr<slog::Handler> NewBridgeHandler(
    std::string_view name,
    const std::shared_ptr<OTelLoggerProvider>& provider) {
  return std::make_shared<BridgeHandler>(provider ? provider->Logger(name)
                                                  : nullptr);
}

int SeverityOf(slog::Level level) {
  return std::clamp(static_cast<int>(level) + 9, 1, 24);
}

}  // namespace lumor::telemetry
