/*
 * Turns structured-log records into OpenTelemetry log records and emits them through a provider's
 * logger. WithAttrs converts attributes at once and stores them in the last frame, and WithGroup
 * opens a new frame, both on a copy, so the parent handler keeps its own state. Handle folds the
 * frames from the innermost outwards into one attribute tree and passes it to the logger.
 * AppendConverted and Convert call each other to walk nested groups and lists.
 */
#include "pkg/telemetry/bridge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace lumor::telemetry {

namespace {

LogValue Convert(const slog::Value& v);

// Appends the converted `a` to `out`: empty groups are left out, and the
// members of a group without a name join `out` directly.
void AppendConverted(std::vector<LogKeyValue>& out, const slog::Attr& a) {
  if (a.value.kind() == slog::Value::Kind::kGroup) {
    const auto& members = a.value.group();
    if (members.empty()) return;
    if (a.key.empty()) {
      for (const auto& m : members) AppendConverted(out, m);
      return;
    }
    LogValue::Map map;
    for (const auto& m : members) AppendConverted(map, m);
    // A group can have members and still convert to nothing, as when its only member is an empty
    // group, so emptiness is checked again here.
    if (map.empty()) return;
    out.push_back({a.key, LogValue::MapOf(std::move(map))});
    return;
  }
  out.push_back({a.key, Convert(a.value)});
}

LogValue Convert(const slog::Value& v) {
  using K = slog::Value::Kind;
  switch (v.kind()) {
    case K::kString:
      return LogValue::String(v.string());
    case K::kInt64:
      return LogValue::Int64(v.int64());
    case K::kUint64:
      // Cast to a signed integer, 9223372036854775808 would turn negative, so values from there up
      // go out as text.
      if (v.uint64() > static_cast<std::uint64_t>(
                           std::numeric_limits<std::int64_t>::max())) {
        return LogValue::String(std::to_string(v.uint64()));
      }
      return LogValue::Int64(static_cast<std::int64_t>(v.uint64()));
    case K::kFloat64:
      return LogValue::Double(v.float64());
    case K::kBool:
      return LogValue::Bool(v.boolean());
    case K::kDuration:
      return LogValue::Int64(v.duration().count());
    case K::kList: {
      LogValue::Array items;
      items.reserve(v.list().size());
      for (const auto& item : v.list()) items.push_back(Convert(item));
      return LogValue::ArrayOf(std::move(items));
    }
    // Only a group that is a list item gets here, since AppendConverted handles the others; it
    // stays as a map even when empty, so the list keeps its length.
    case K::kGroup: {
      LogValue::Map map;
      for (const auto& m : v.group()) AppendConverted(map, m);
      return LogValue::MapOf(std::move(map));
    }
    case K::kSource: {
      const slog::Source& s = v.source();
      LogValue::Map map;
      if (!s.function.empty())
        map.push_back({"function", LogValue::String(std::string(s.function))});
      if (!s.file.empty())
        map.push_back({"file", LogValue::String(std::string(s.file))});
      if (s.line != 0) map.push_back({"line", LogValue::Int64(s.line)});
      return LogValue::MapOf(std::move(map));
    }
  }
  return {};
}

class BridgeHandler : public slog::Handler {
 public:
  explicit BridgeHandler(std::shared_ptr<OTelLogger> logger)
      : logger_(std::move(logger)), frames_(1) {}

  bool Enabled(const base::Context& ctx, slog::Level level) const override {
    return logger_->Enabled(ctx, SeverityOf(level));
  }

  // The record's source is not among the fields copied to the output.
  base::Status Handle(const base::Context& ctx, slog::Record record) override {
    LogRecord out;
    out.timestamp = record.time;
    out.observed_timestamp = std::chrono::system_clock::now();
    out.severity_number = SeverityOf(record.level);
    out.severity_text = slog::LevelName(record.level);
    out.body = LogValue::String(std::move(record.message));

    // Innermost group first: its attributes and the record's, then each
    // enclosing group wraps what is inside it as one map member.
    std::vector<LogKeyValue> inner = frames_.back().attrs;
    for (const auto& a : record.attrs) AppendConverted(inner, a);
    // With frames top {service}, req {a:1} and inner {}, a record attribute u=5 gives
    // {a:1,inner:{u:5}} after the first pass and {service,req:{a:1,inner:{u:5}}} after the second.
    for (std::size_t i = frames_.size() - 1; i > 0; --i) {
      std::vector<LogKeyValue> outer = frames_[i - 1].attrs;
      if (!inner.empty())
        outer.push_back({frames_[i].name, LogValue::MapOf(std::move(inner))});
      inner = std::move(outer);
    }
    out.attributes = std::move(inner);
    logger_->Emit(ctx, std::move(out));
    return {};
  }

  std::shared_ptr<slog::Handler> WithAttrs(
      std::vector<slog::Attr> attrs) const override {
    auto h = std::make_shared<BridgeHandler>(*this);
    for (const auto& a : attrs) AppendConverted(h->frames_.back().attrs, a);
    return h;
  }

  std::shared_ptr<slog::Handler> WithGroup(std::string name) const override {
    auto h = std::make_shared<BridgeHandler>(*this);
    // An empty name opens no frame, so later attributes stay in the current group.
    if (!name.empty()) h->frames_.push_back({std::move(name), {}});
    return h;
  }

 private:
  // The attributes added at one group level; frames_[0] is the top level.
  struct Frame {
    std::string name;
    std::vector<LogKeyValue> attrs;
  };
  std::shared_ptr<OTelLogger> logger_;
  // Never empty: the constructor makes the top frame and nothing removes one, so back() is valid
  // and size() - 1 cannot wrap.
  std::vector<Frame> frames_;
};

}  // namespace

int SeverityOf(slog::Level level) {
  return std::clamp(static_cast<int>(level) + kSeverityInfo, kSeverityTrace,
                    kSeverityMax);
}

// The logger is fetched once and shared by the handler's copies; provider is dereferenced, so it
// must not be null.
std::shared_ptr<slog::Handler> NewBridgeHandler(
    std::string name, std::shared_ptr<OTelLoggerProvider> provider) {
  return std::make_shared<BridgeHandler>(
      provider->Logger(InstrumentationScope{std::move(name), ""}));
}

}  // namespace lumor::telemetry
