// A small OpenTelemetry logs layer of our own: the log record of the
// OpenTelemetry logs data model, the logger and logger-provider interfaces,
// and the process-wide logger provider.
//
// The process-wide provider is a stand-in until a real one is installed:
// loggers taken from it look up the installed provider at each call, so a
// logger taken at start-up starts exporting as soon as SetLoggerProvider
// installs one. While none is installed they are disabled and drop records.
#ifndef LUMOR_PKG_TELEMETRY_OTEL_H_
#define LUMOR_PKG_TELEMETRY_OTEL_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pkg/base/context.h"

namespace lumor::telemetry {

// Severity numbers of the logs data model. Each range holds four steps:
// TRACE 1-4, DEBUG 5-8, INFO 9-12, WARN 13-16, ERROR 17-20, FATAL 21-24;
// 0 means unspecified.
inline constexpr int kSeverityUnspecified = 0;
inline constexpr int kSeverityTrace = 1;
inline constexpr int kSeverityDebug = 5;
inline constexpr int kSeverityInfo = 9;
inline constexpr int kSeverityWarn = 13;
inline constexpr int kSeverityError = 17;
inline constexpr int kSeverityFatal = 21;
inline constexpr int kSeverityMax = 24;

struct LogKeyValue;

// A value of the logs data model: empty, text, boolean, 64-bit integer,
// double, array of values, or map of key/value pairs (in order).
class LogValue {
 public:
  enum class Kind { kEmpty, kString, kBool, kInt64, kDouble, kArray, kMap };
  using Array = std::vector<LogValue>;
  using Map = std::vector<LogKeyValue>;

  LogValue() = default;
  static LogValue String(std::string s) { return LogValue(Rep(std::move(s))); }
  static LogValue Bool(bool b) { return LogValue(Rep(b)); }
  static LogValue Int64(std::int64_t v) { return LogValue(Rep(v)); }
  static LogValue Double(double v) { return LogValue(Rep(v)); }
  static LogValue ArrayOf(Array items);
  static LogValue MapOf(Map members);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const std::string& string() const { return std::get<1>(v_); }
  bool boolean() const { return std::get<2>(v_); }
  std::int64_t int64() const { return std::get<3>(v_); }
  double float64() const { return std::get<4>(v_); }
  const Array& array() const { return *std::get<5>(v_); }
  const Map& map() const { return *std::get<6>(v_); }

 private:
  using Rep =
      std::variant<std::monostate, std::string, bool, std::int64_t, double,
                   std::shared_ptr<const Array>, std::shared_ptr<const Map>>;
  explicit LogValue(Rep v) : v_(std::move(v)) {}
  Rep v_;
};

struct LogKeyValue {
  std::string key;
  LogValue value;
};

// The library that produced the records.
struct InstrumentationScope {
  std::string name;
  std::string version;
};

// One log record of the logs data model.
struct LogRecord {
  // When the event happened.
  std::chrono::system_clock::time_point timestamp;
  // When the record was taken over from the producing library.
  std::chrono::system_clock::time_point observed_timestamp;
  int severity_number = kSeverityUnspecified;
  std::string severity_text;
  LogValue body;
  std::vector<LogKeyValue> attributes;
};

// Emits records for one instrumentation scope. Safe for concurrent use.
class OTelLogger {
 public:
  virtual ~OTelLogger() = default;
  // Whether a record of this severity would be emitted.
  virtual bool Enabled(const base::Context& ctx, int severity_number) const = 0;
  virtual void Emit(const base::Context& ctx, LogRecord record) = 0;
};

// Hands out loggers, one per instrumentation scope. Safe for concurrent use.
class OTelLoggerProvider {
 public:
  virtual ~OTelLoggerProvider() = default;
  virtual std::shared_ptr<OTelLogger> Logger(
      const InstrumentationScope& scope) = 0;
};

// The process-wide logger provider (never null).
std::shared_ptr<OTelLoggerProvider> GetLoggerProvider();

// Installs `provider` behind the process-wide provider; nullptr removes it.
// Loggers taken from GetLoggerProvider() before or after follow the change.
void SetLoggerProvider(std::shared_ptr<OTelLoggerProvider> provider);

}  // namespace lumor::telemetry

#endif  // LUMOR_PKG_TELEMETRY_OTEL_H_
