#include "pkg/telemetry/otel.h"

#include <atomic>
#include <mutex>

namespace lumor::telemetry {

LogValue LogValue::ArrayOf(Array items) {
  return LogValue(Rep(std::make_shared<const Array>(std::move(items))));
}

LogValue LogValue::MapOf(Map members) {
  return LogValue(Rep(std::make_shared<const Map>(std::move(members))));
}

namespace {

std::atomic<std::shared_ptr<OTelLoggerProvider>>& Installed() {
  // Never destroyed: loggers may be used by other threads while the process
  // exits.
  static auto* installed =
      new std::atomic<std::shared_ptr<OTelLoggerProvider>>();
  return *installed;
}

// A logger of the process-wide provider: forwards to the logger of the same
// scope from the installed provider, taken again when the provider changes.
class GlobalLogger : public OTelLogger {
 public:
  explicit GlobalLogger(InstrumentationScope scope)
      : scope_(std::move(scope)) {}

  bool Enabled(const base::Context& ctx, int severity_number) const override {
    auto l = Current();
    return l != nullptr && l->Enabled(ctx, severity_number);
  }

  void Emit(const base::Context& ctx, LogRecord record) override {
    if (auto l = Current()) l->Emit(ctx, std::move(record));
  }

 private:
  std::shared_ptr<OTelLogger> Current() const {
    auto p = Installed().load();
    if (!p) return nullptr;
    std::lock_guard lock(mu_);
    if (p != provider_) {
      logger_ = p->Logger(scope_);
      provider_ = std::move(p);
    }
    return logger_;
  }

  InstrumentationScope scope_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<OTelLoggerProvider> provider_;
  mutable std::shared_ptr<OTelLogger> logger_;
};

class GlobalProvider : public OTelLoggerProvider {
 public:
  std::shared_ptr<OTelLogger> Logger(
      const InstrumentationScope& scope) override {
    return std::make_shared<GlobalLogger>(scope);
  }
};

}  // namespace

std::shared_ptr<OTelLoggerProvider> GetLoggerProvider() {
  static const auto* global = new std::shared_ptr<OTelLoggerProvider>(
      std::make_shared<GlobalProvider>());
  return *global;
}

void SetLoggerProvider(std::shared_ptr<OTelLoggerProvider> provider) {
  // Installing the process-wide provider behind itself would make its
  // loggers forward to themselves.
  if (provider == GetLoggerProvider()) return;
  Installed().store(std::move(provider));
}

}  // namespace lumor::telemetry
