// A logger provider for tests: keeps every record emitted through any of its
// loggers, with the scope name it was emitted under.
#ifndef LUMOR_PKG_TELEMETRY_RECORDING_PROVIDER_H_
#define LUMOR_PKG_TELEMETRY_RECORDING_PROVIDER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/telemetry/otel.h"

namespace lumor::telemetry {

// Has to be owned by a shared_ptr before Logger is called, because shared_from_this throws
// std::bad_weak_ptr otherwise.
class RecordingProvider
    : public OTelLoggerProvider,
      public std::enable_shared_from_this<RecordingProvider> {
 public:
  struct Emitted {
    std::string scope;
    LogRecord record;
  };

  std::shared_ptr<OTelLogger> Logger(std::string_view scope) override {
    return std::make_shared<RecordingLogger>(shared_from_this(),
                                             std::string(scope));
  }

  // Returns a copy made under the lock, so a test can inspect it while other threads still emit;
  // later records do not appear in it.
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
  }

 private:
  // Each logger holds a strong reference to the provider, which keeps no loggers in return, so
  // there is no ownership cycle.
  class RecordingLogger : public OTelLogger {
   public:
    RecordingLogger(std::shared_ptr<RecordingProvider> p, std::string scope)
        : p_(std::move(p)), scope_(std::move(scope)) {}
    bool Enabled(const base::Context&, int) const override { return true; }
    void Emit(const base::Context&, LogRecord record) override {
      // One mutex covers all scopes, so entries stand in the order the emits took the lock.
      std::lock_guard lock(p_->mu_);
      p_->emitted_.push_back({scope_, std::move(record)});
    }

   private:
    std::shared_ptr<RecordingProvider> p_;
    std::string scope_;
  };

  mutable std::mutex mu_;
  std::vector<Emitted> emitted_;
};

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_RECORDING_PROVIDER_H_
