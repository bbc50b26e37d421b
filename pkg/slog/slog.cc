#include "pkg/slog/slog.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>

#include "pkg/base/format.h"
#include "pkg/base/json.h"
#include "pkg/base/writer.h"

namespace lumor::slog {

std::string LevelName(Level level) {
  auto name = [](const char* base, int off) {
    if (off == 0) return std::string(base);
    return std::string(base) + (off > 0 ? "+" : "") + std::to_string(off);
  };
  int l = static_cast<int>(level);
  if (l < static_cast<int>(Level::kInfo))
    return name("DEBUG", l - static_cast<int>(Level::kDebug));
  if (l < static_cast<int>(Level::kWarn))
    return name("INFO", l - static_cast<int>(Level::kInfo));
  if (l < static_cast<int>(Level::kError))
    return name("WARN", l - static_cast<int>(Level::kWarn));
  return name("ERROR", l - static_cast<int>(Level::kError));
}

namespace {

// A signature's characters as its bracket scans see them, looked up by
// byte: one load per character instead of eight comparisons.
enum class Bracket : unsigned char { kNone, kOpening, kClosing };

constexpr std::array<Bracket, 256> kBrackets = [] {
  std::array<Bracket, 256> t{};
  for (unsigned char c : {'(', '<', '[', '{'}) t[c] = Bracket::kOpening;
  for (unsigned char c : {')', '>', ']', '}'}) t[c] = Bracket::kClosing;
  return t;
}();

Bracket BracketOf(char c) { return kBrackets[static_cast<unsigned char>(c)]; }

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// The index of the bracket that opens the one closing at s[close], found
// backwards; npos when it is not there.
std::size_t MatchingOpen(std::string_view s, std::size_t close) {
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    const Bracket b = BracketOf(s[i]);
    if (b == Bracket::kClosing) {
      ++depth;
    } else if (b == Bracket::kOpening && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Where the last "operator" in `s` starts; npos when there is none. Only the
// places holding an 'o' are compared.
std::size_t LastOperator(std::string_view s) {
  constexpr std::string_view kOperator = "operator";
  if (s.size() < kOperator.size()) return std::string_view::npos;
  for (std::size_t i = s.size() - kOperator.size() + 1; i-- > 0;) {
    if (s[i] == 'o' && s.substr(i, kOperator.size()) == kOperator) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view FunctionName(std::string_view sig) {
  // " [with T = int]" after the signature.
  if (!sig.empty() && sig.back() == ']') {
    std::size_t open = MatchingOpen(sig, sig.size() - 1);
    if (open == std::string_view::npos) return sig;
    sig = sig.substr(0, open);
    while (!sig.empty() && sig.back() == ' ') sig.remove_suffix(1);
  }
  std::size_t end = sig.size();
  // Qualifiers after the parameter list (" const", " &&", " volatile").
  std::size_t close = sig.find_last_of(')');
  if (close != std::string_view::npos) {
    bool qualifiers_only = true;
    for (std::size_t i = close + 1; i < sig.size(); ++i) {
      char c = sig[i];
      if (!(c == ' ' || c == '&' || (c >= 'a' && c <= 'z')))
        qualifiers_only = false;
    }
    if (qualifiers_only) {
      std::size_t open = MatchingOpen(sig, close);
      if (open == std::string_view::npos || open == 0) return sig;
      end = open;
    }
  }
  // An operator's name holds brackets or a blank ("operator<", "operator()",
  // "operator bool"): the name is looked for before the word "operator".
  std::size_t from = end;
  std::size_t op = LastOperator(sig.substr(0, end));
  if (op != std::string_view::npos && op + 8 < end &&
      !IsIdentChar(sig[op + 8]) &&
      (op == 0 || sig[op - 1] == ':' || sig[op - 1] == ' ')) {
    from = op;
  }
  // The return type ends at the last blank outside any bracket.
  int depth = 0;
  std::size_t begin = 0;
  for (std::size_t i = from; i-- > 0;) {
    const char c = sig[i];
    const Bracket b = BracketOf(c);
    if (b == Bracket::kClosing) {
      ++depth;
    } else if (b == Bracket::kOpening) {
      if (depth > 0) --depth;
    } else if (c == ' ' && depth == 0) {
      begin = i + 1;
      break;
    }
  }
  return sig.substr(begin, end - begin);
}

Value Value::List(std::vector<Value> items) {
  return Value(std::make_shared<const std::vector<Value>>(std::move(items)));
}

Value Value::Group(std::vector<Attr> attrs) {
  return Value(std::make_shared<const std::vector<Attr>>(std::move(attrs)));
}

// Held in the value itself: a source is two views and a number, and the
// agent log's rewrite makes a new one for every record.
Value Value::SourceLoc(Source s) { return Value(s); }

Attr Float64s(std::string key, const std::vector<double>& v) {
  std::vector<Value> items;
  items.reserve(v.size());
  for (double d : v) items.push_back(Value::Float64(d));
  return {std::move(key), Value::List(std::move(items))};
}

Logger Logger::With(std::vector<Attr> attrs) const {
  if (attrs.empty()) return *this;
  return Logger(handler_->WithAttrs(std::move(attrs)));
}

Logger Logger::WithGroup(std::string name) const {
  if (name.empty()) return *this;
  return Logger(handler_->WithGroup(std::move(name)));
}

bool Logger::Enabled(Level level) const {
  return handler_->Enabled(base::Context::Background(), level);
}

void Logger::Log(const base::Context& ctx, Level level, std::string_view msg,
                 std::initializer_list<Attr> attrs,
                 std::source_location loc) const {
  if (!handler_->Enabled(ctx, level)) return;
  Record r;
  r.time = std::chrono::system_clock::now();
  r.level = level;
  r.message = std::string(msg);
  r.source = Source{FunctionName(loc.function_name()), loc.file_name(),
                    static_cast<int>(loc.line())};
  r.attrs.assign(attrs.begin(), attrs.end());
  (void)handler_->Handle(ctx, std::move(r));
}

void Logger::LogRecord(const base::Context& ctx, Record record) const {
  if (!handler_->Enabled(ctx, record.level)) return;
  (void)handler_->Handle(ctx, std::move(record));
}

namespace {

class Discard : public Handler {
 public:
  bool Enabled(const base::Context&, Level) const override { return false; }
  base::Status Handle(const base::Context&, Record) override { return {}; }
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override {
    return std::make_shared<Discard>();
  }
  std::shared_ptr<Handler> WithGroup(std::string) const override {
    return std::make_shared<Discard>();
  }
};

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string PlainPrefix(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

std::string TextOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      return v.string();
    case Value::Kind::kInt64:
      return std::to_string(v.int64());
    case Value::Kind::kUint64:
      return std::to_string(v.uint64());
    case Value::Kind::kFloat64:
      return base::DefaultText(v.float64());
    case Value::Kind::kBool:
      return v.boolean() ? "true" : "false";
    case Value::Kind::kDuration:
      return std::to_string(v.duration().count()) + "ns";
    case Value::Kind::kList: {
      std::string s = "[";
      for (size_t i = 0; i < v.list().size(); ++i)
        s += (i ? " " : "") + TextOf(v.list()[i]);
      return s + "]";
    }
    case Value::Kind::kGroup: {
      std::string s = "[";
      for (size_t i = 0; i < v.group().size(); ++i) {
        s += (i ? " " : "") + v.group()[i].key + "=" +
             TextOf(v.group()[i].value);
      }
      return s + "]";
    }
    case Value::Kind::kSource:
      return std::string(v.source().file) + ":" +
             std::to_string(v.source().line);
  }
  return {};
}

// The logger in place before the agent log exists: one plain line per record
// on standard error, "YYYY/MM/DD HH:MM:SS LEVEL msg key=value ...".
class StartupTextHandler : public Handler {
 public:
  bool Enabled(const base::Context&, Level level) const override {
    return level >= Level::kInfo;
  }
  base::Status Handle(const base::Context&, Record r) override {
    std::string line =
        PlainPrefix(r.time) + LevelName(r.level) + " " + r.message;
    for (const auto* list : {&attrs_, &r.attrs}) {
      for (const auto& a : *list) line += " " + a.key + "=" + TextOf(a.value);
    }
    line += "\n";
    return base::Stderr()->Write(line);
  }
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<StartupTextHandler>(*this);
    h->attrs_.insert(h->attrs_.end(), attrs.begin(), attrs.end());
    return h;
  }
  std::shared_ptr<Handler> WithGroup(std::string) const override {
    return std::make_shared<StartupTextHandler>(*this);
  }

 private:
  std::vector<Attr> attrs_;
};

std::atomic<std::shared_ptr<const Logger>>& DefaultRef() {
  static auto* ref = new std::atomic<std::shared_ptr<const Logger>>(
      std::make_shared<const Logger>(std::make_shared<StartupTextHandler>()));
  return *ref;
}

std::atomic<bool> g_default_replaced{false};

}  // namespace

std::shared_ptr<Handler> DiscardHandler() {
  return std::make_shared<Discard>();
}

std::shared_ptr<const Logger> Default() { return DefaultRef().load(); }

void SetDefault(std::shared_ptr<const Logger> logger) {
  DefaultRef().store(std::move(logger));
  g_default_replaced.store(true);
}

void PlainPrint(std::string_view text) {
  auto now = std::chrono::system_clock::now();
  if (!g_default_replaced.load()) {
    std::string line = PlainPrefix(now);
    line.append(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    (void)base::Stderr()->Write(line);
    return;
  }
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  Record r;
  r.time = now;
  r.level = Level::kInfo;
  r.message = std::string(text);
  // No caller information: a handler that writes sources gets an empty
  // location, which the agent log's path shortening turns into the file ".".
  Default()->LogRecord(base::Context::Background(), std::move(r));
}

}  // namespace lumor::slog
