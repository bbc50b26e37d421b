// The OpenTelemetry logs layer of the telemetry branch, as small as the
// branch needs: a log record, the logger and logger-provider interfaces, the
// process-wide provider, and the bridge that turns structured-log records
// into log records. An exporter comes with the provider that is installed;
// the agent installs none.
#ifndef LUMOR_PKG_TELEMETRY_OTEL_H_
#define LUMOR_PKG_TELEMETRY_OTEL_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/slog/slog.h"

namespace lumor::telemetry {

// One log record. Attribute values keep the structured log's kinds; the
// exporter of an installed provider maps them to its wire format.
struct LogRecord {
  std::chrono::system_clock::time_point timestamp;
  // 1 (TRACE) to 24 (FATAL) in steps of four: DEBUG 5, INFO 9, WARN 13,
  // ERROR 17.
  int severity_number = 0;
  std::string severity_text;
  std::string body;
  // The handler's and the record's attributes; each group a Group attribute.
  std::vector<slog::Attr> attributes;
};

// Emits records for one instrumentation scope. Safe for concurrent use.
class OTelLogger {
 public:
  virtual ~OTelLogger() = default;
  // Whether a record of this severity would be emitted.
  virtual bool Enabled(const base::Context& ctx, int severity_number) const = 0;
  virtual void Emit(const base::Context& ctx, LogRecord record) = 0;
};

// Hands out a logger per instrumentation scope. Safe for concurrent use.
class OTelLoggerProvider {
 public:
  virtual ~OTelLoggerProvider() = default;
  virtual std::shared_ptr<OTelLogger> Logger(std::string_view scope) = 0;
};

// The process-wide logger provider: null until SetLoggerProvider installs
// one. A bridge uses the provider that was installed when it was built.
std::shared_ptr<OTelLoggerProvider> GetLoggerProvider();
void SetLoggerProvider(std::shared_ptr<OTelLoggerProvider> provider);

// A handler that converts each record (time, level as severity, message as
// body, attributes with its WithAttrs/WithGroup ones, groups nested) and
// emits it through `provider`'s logger for scope `name`. Enabled asks that
// logger; with a null provider it is enabled for no level. Handle always
// succeeds.
std::shared_ptr<slog::Handler> NewBridgeHandler(
    std::string_view name, const std::shared_ptr<OTelLoggerProvider>& provider);

// The severity number of a structured-log level: level + 9, within 1..24.
int SeverityOf(slog::Level level);

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_OTEL_H_
