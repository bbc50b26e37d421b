// Structured logging: records with a level, a message, the caller's source
// location and typed key/value attributes, passed to a Handler.
//
//   slog::Logger log = slog::Default()->With({slog::String("service",
//   "stats")}); log.Warn("Unable to get Disk Stats", {slog::Err(err)});
//
// Handlers decide where records go (JSON lines, fan-out, telemetry). The
// process default logger is held in an atomically replaced reference.
#ifndef LUMOR_PKG_SLOG_SLOG_H_
#define LUMOR_PKG_SLOG_SLOG_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/result.h"

namespace lumor::slog {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR"; other values as the nearest name below
// with an offset ("INFO+2").
std::string LevelName(Level level);

// Where a record was made. Empty members are left out of JSON output. The
// texts are views, not copies: of the compiler's constants for the caller's
// location, or of other text that lives as long as the program (literals).
// An attribute rewrite that changes them points them at such text too, or
// at a part of what they held.
struct Source {
  std::string_view function;
  std::string_view file;
  int line = 0;
};

// The qualified name of the function in a compiler's function signature, as
// std::source_location::function_name() gives it: without return type,
// parameter list, qualifiers and template arguments list ("[with T = ...]").
//   "void lumor::settings::setLogger()"             ->
//   "lumor::settings::setLogger" "bool lumor::X<T>::operator<(const X&) const"
//   -> "lumor::X<T>::operator<" "lumor::stats::Start()::<lambda()>" ->
//   unchanged
// A view into `signature`; text it cannot take apart comes back whole.
std::string_view FunctionName(std::string_view signature);

struct Attr;

// A typed attribute value.
class Value {
 public:
  enum class Kind {
    kString,
    kInt64,
    kUint64,
    kFloat64,
    kBool,
    kDuration,
    kList,
    kGroup,
    kSource
  };

  Value() : v_(std::string()) {}
  static Value String(std::string s) { return Value(std::move(s)); }
  static Value Int64(std::int64_t v) { return Value(v); }
  static Value Uint64(std::uint64_t v) { return Value(v); }
  static Value Float64(double v) { return Value(v); }
  static Value Bool(bool v) { return Value(v); }
  static Value Duration(std::chrono::nanoseconds d) { return Value(d); }
  static Value List(std::vector<Value> items);
  static Value Group(std::vector<Attr> attrs);
  static Value SourceLoc(Source s);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const std::string& string() const { return std::get<0>(v_); }
  std::int64_t int64() const { return std::get<1>(v_); }
  std::uint64_t uint64() const { return std::get<2>(v_); }
  double float64() const { return std::get<3>(v_); }
  bool boolean() const { return std::get<4>(v_); }
  std::chrono::nanoseconds duration() const { return std::get<5>(v_); }
  const std::vector<Value>& list() const { return *std::get<6>(v_); }
  const std::vector<Attr>& group() const { return *std::get<7>(v_); }
  const Source& source() const { return std::get<8>(v_); }

 private:
  using Rep = std::variant<std::string, std::int64_t, std::uint64_t, double,
                           bool, std::chrono::nanoseconds,
                           std::shared_ptr<const std::vector<Value>>,
                           std::shared_ptr<const std::vector<Attr>>, Source>;
  template <typename T>
  explicit Value(T v) : v_(std::move(v)) {}
  Rep v_;
};

struct Attr {
  std::string key;
  Value value;
};

inline Attr String(std::string key, std::string v) {
  return {std::move(key), Value::String(std::move(v))};
}
inline Attr Int(std::string key, std::int64_t v) {
  return {std::move(key), Value::Int64(v)};
}
inline Attr Uint64(std::string key, std::uint64_t v) {
  return {std::move(key), Value::Uint64(v)};
}
inline Attr Float64(std::string key, double v) {
  return {std::move(key), Value::Float64(v)};
}
inline Attr Bool(std::string key, bool v) {
  return {std::move(key), Value::Bool(v)};
}
inline Attr Duration(std::string key, std::chrono::nanoseconds d) {
  return {std::move(key), Value::Duration(d)};
}
inline Attr Group(std::string key, std::vector<Attr> attrs) {
  return {std::move(key), Value::Group(std::move(attrs))};
}
Attr Float64s(std::string key, const std::vector<double>& v);
// The attribute "error" holding the error's message.
inline Attr Err(const base::Error& e) {
  return {"error", Value::String(e.message())};
}

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  // Absent for records made without caller information.
  std::optional<Source> source;
  std::vector<Attr> attrs;
};

// The handler interface: Enabled, Handle, WithAttrs, WithGroup.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const base::Context& ctx, Level level) const = 0;
  // Receives its own copy of the record.
  virtual base::Status Handle(const base::Context& ctx, Record record) = 0;
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler)
      : handler_(std::move(handler)) {}

  const std::shared_ptr<Handler>& handler() const { return handler_; }
  // A logger whose records all carry `attrs` (after the record's own fields).
  Logger With(std::vector<Attr> attrs) const;
  Logger WithGroup(std::string name) const;
  bool Enabled(Level level) const;

  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {},
             std::source_location loc = std::source_location::current()) const {
    Log(base::Context::Background(), Level::kDebug, msg, attrs, loc);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {},
            std::source_location loc = std::source_location::current()) const {
    Log(base::Context::Background(), Level::kInfo, msg, attrs, loc);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {},
            std::source_location loc = std::source_location::current()) const {
    Log(base::Context::Background(), Level::kWarn, msg, attrs, loc);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {},
             std::source_location loc = std::source_location::current()) const {
    Log(base::Context::Background(), Level::kError, msg, attrs, loc);
  }
  // Builds the record (time now, source from `loc`) when the handler is
  // enabled for `level`, and hands it over. Handler errors are dropped.
  void Log(const base::Context& ctx, Level level, std::string_view msg,
           std::initializer_list<Attr> attrs, std::source_location loc) const;
  // Hands over a record built by the caller (e.g. without a source).
  void LogRecord(const base::Context& ctx, Record record) const;

 private:
  std::shared_ptr<Handler> handler_;
};

// A handler that drops everything.
std::shared_ptr<Handler> DiscardHandler();

// The process default logger. Before SetDefault it writes plain text lines
// to standard error.
std::shared_ptr<const Logger> Default();
// Replaces the process default logger. From then on the plain-text logger
// (PlainPrint) is routed into it as Info records.
void SetDefault(std::shared_ptr<const Logger> logger);

// The process-wide plain-text logger. Before SetDefault, writes
// "YYYY/MM/DD HH:MM:SS " (local time) + text + "\n" to standard error; after
// it, logs `text` (without a trailing line feed) as an Info record on the
// default logger, made without caller information (no source); the agent
// log writes its source as only the file ".".
void PlainPrint(std::string_view text);

}  // namespace lumor::slog

#endif  // LUMOR_PKG_SLOG_SLOG_H_
