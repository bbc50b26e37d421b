#include "pkg/slog/json_handler.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "pkg/base/format.h"
#include "pkg/base/json.h"

namespace lumor::slog {

namespace {

using namespace std::string_view_literals;

// The whole "level" member, with a leading comma, for the four named levels;
// empty for the others.
std::string_view LevelMember(Level level) {
  switch (level) {
    case Level::kDebug:
      return ",\"level\":\"DEBUG\""sv;
    case Level::kInfo:
      return ",\"level\":\"INFO\""sv;
    case Level::kWarn:
      return ",\"level\":\"WARN\""sv;
    case Level::kError:
      return ",\"level\":\"ERROR\""sv;
  }
  return {};
}

using std::chrono::system_clock;

void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

using base::AppendPadded;

// The instant `t` split into whole seconds of local clock time (at the
// offset) and the nanoseconds past them.
struct TimeParts {
  std::int64_t local_seconds;
  long long fraction_ns;
};

TimeParts SplitTime(system_clock::time_point t, int offset_seconds) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  auto secs = floor<seconds>(ns);
  return {secs.count() + offset_seconds, (ns - secs).count()};
}

// "." and up to nine digits without trailing zeros; nothing for zero.
void AppendFraction(std::string& out, long long ns) {
  if (ns == 0) return;
  char digits[10];
  digits[0] = '.';
  for (int i = 9; i >= 1; --i) {
    digits[i] = static_cast<char>('0' + ns % 10);
    ns /= 10;
  }
  int n = 10;
  while (digits[n - 1] == '0') --n;
  out.append(digits, n);
}

// "Z" for UTC, else "+hh:mm" or "-hh:mm" in whole minutes.
void AppendZone(std::string& out, int offset_seconds) {
  if (offset_seconds == 0) {
    out.push_back('Z');
    return;
  }
  int minutes = offset_seconds / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  AppendPadded(out, minutes / 60, 2);
  out.push_back(':');
  AppendPadded(out, minutes % 60, 2);
}

// Appends `t` in local time like AppendRfc3339Nano, followed by a closing
// quote when `quoted`. The date, clock time and zone of the last second
// formatted by this thread are kept: a zone offset only changes on a whole
// second, so records within the same second reuse them, and the zone
// database is consulted at most once a second per thread.
void AppendLocalTime(std::string& out, system_clock::time_point t,
                     bool quoted) {
  struct Cache {
    std::int64_t utc_seconds = INT64_MIN;
    std::string date_time;
    std::string zone;  // with the closing quote after it
  };
  thread_local Cache cache;
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  if (secs.count() != cache.utc_seconds) {
    int offset = LocalOffsetSeconds(t);
    cache.date_time.clear();
    base::AppendDateTime(cache.date_time, secs.count() + offset, ':');
    cache.zone.clear();
    AppendZone(cache.zone, offset);
    cache.zone.push_back('"');
    cache.utc_seconds = secs.count();
  }
  out += cache.date_time;
  AppendFraction(out, SplitTime(t, 0).fraction_ns);
  out.append(cache.zone, 0, cache.zone.size() - (quoted ? 0 : 1));
}

// Formatting scratch space reused by the records of one thread: the line
// buffer and the group path passed to the attribute rewrite.
struct Scratch {
  std::string buf;
  std::vector<std::string> groups;
  bool in_use = false;
};

constexpr std::size_t kInitialBuffer = 1024;
constexpr std::size_t kMaxKeptBuffer = 64 * 1024;

bool IsEmptyAttr(const Attr& a) {
  return a.key.empty() && a.value.kind() == Value::Kind::kString &&
         a.value.string().empty();
}

bool SourceIsEmpty(const Source& s) {
  return s.function.empty() && s.file.empty() && s.line == 0;
}

// Writes members and values into a line. `comma` says whether a member has
// already been written at the current object level.
class Encoder {
 public:
  Encoder(std::string& buf, const ReplaceAttrFunc& replace,
          std::vector<std::string>& groups)
      : buf_(buf), replace_(replace), groups_(groups) {}

  bool comma = false;

  void Key(std::string_view key) {
    base::AppendJsonKey(buf_, key, comma);
    comma = true;
  }

  // A fixed key that needs no escaping, given with a leading comma, its
  // quotes and colon (",\"msg\":"), and maybe the first bytes of its value;
  // the comma is written only after another member. One append instead of
  // two: this runs for every built-in member of every record.
  void RawKey(std::string_view with_comma) {
    buf_.append(comma ? with_comma : with_comma.substr(1));
    comma = true;
  }

  // Opens the object of group `name` as a member.
  void OpenGroup(std::string_view name) {
    Key(name);
    buf_.push_back('{');
    comma = false;
  }

  // Writes `a`, rewritten first when it is not a group. The rewrite works on
  // `a` itself. Returns whether anything was written.
  bool AppendOwnedAttr(Attr& a) {
    if (replace_ && a.value.kind() != Value::Kind::kGroup) replace_(groups_, a);
    return Write(a);
  }

  // The same for an attribute that must stay as it is (a group member):
  // rewritten on a copy.
  bool AppendAttr(const Attr& a) {
    if (replace_ && a.value.kind() != Value::Kind::kGroup) {
      Attr copy = a;
      replace_(groups_, copy);
      return Write(copy);
    }
    return Write(a);
  }

  // Writes an attribute after its rewrite.
  bool Write(const Attr& a) {
    if (IsEmptyAttr(a)) return false;
    switch (a.value.kind()) {
      case Value::Kind::kGroup: {
        const auto& members = a.value.group();
        if (members.empty()) return false;
        if (a.key.empty()) {  // members of an unnamed group join this level
          bool any = false;
          for (const auto& m : members) any = AppendAttr(m) || any;
          return any;
        }
        std::size_t pos = buf_.size();
        bool saved_comma = comma;
        OpenGroup(a.key);
        groups_.push_back(a.key);
        bool any = false;
        for (const auto& m : members) any = AppendAttr(m) || any;
        groups_.pop_back();
        if (!any) {
          buf_.resize(pos);
          comma = saved_comma;
          return false;
        }
        buf_.push_back('}');
        comma = true;
        return true;
      }
      case Value::Kind::kSource:
        if (SourceIsEmpty(a.value.source())) return false;
        break;
      default:
        break;
    }
    Key(a.key);
    AppendValue(a.value);
    return true;
  }

  // A source location as an object; empty members are left out.
  // `trust_plain`: the source is the record's own, as the logger made it,
  // so its plain_json flag holds. A source that a rewrite may have changed
  // is escaped whatever its flag says.
  void AppendSource(const Source& s, bool trust_plain = false) {
    const bool plain = trust_plain && s.plain_json;
    if (plain && !s.function.empty() && !s.file.empty() && s.line != 0) {
      // A logger's own call site: all three members, nothing to escape.
      buf_.append("{\"function\":\""sv);
      buf_.append(s.function);
      buf_.append("\",\"file\":\""sv);
      buf_.append(s.file);
      buf_.append("\",\"line\":"sv);
      AppendInt(buf_, s.line);
      buf_.push_back('}');
      return;
    }
    buf_.push_back('{');
    bool saved = comma;
    comma = false;
    if (!s.function.empty()) {
      RawKey(",\"function\":"sv);
      AppendText(s.function, plain);
    }
    if (!s.file.empty()) {
      RawKey(",\"file\":"sv);
      AppendText(s.file, plain);
    }
    if (s.line != 0) {
      RawKey(",\"line\":"sv);
      AppendInt(buf_, s.line);
    }
    comma = saved;
    buf_.push_back('}');
  }

  // A JSON string; copied between quotes when it is known to need no
  // escaping.
  void AppendText(std::string_view text, bool plain) {
    if (!plain) {
      base::AppendJsonString(buf_, text);
      return;
    }
    buf_.push_back('"');
    buf_.append(text);
    buf_.push_back('"');
  }

  void AppendValue(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kString:
        base::AppendJsonString(buf_, v.string());
        return;
      case Value::Kind::kInt64:
        AppendInt(buf_, v.int64());
        return;
      case Value::Kind::kUint64:
        AppendUint(buf_, v.uint64());
        return;
      case Value::Kind::kFloat64:
        // JSON has no NaN or infinity; write them as their usual text so the
        // line stays valid JSON and the value stays visible.
        if (!base::AppendJsonDouble(buf_, v.float64())) {
          base::AppendJsonString(buf_, base::DefaultText(v.float64()));
        }
        return;
      case Value::Kind::kBool:
        buf_.append(v.boolean() ? "true" : "false");
        return;
      case Value::Kind::kDuration:
        AppendInt(buf_, v.duration().count());
        return;
      case Value::Kind::kList: {
        buf_.push_back('[');
        bool first = true;
        for (const auto& item : v.list()) {
          if (!first) buf_.push_back(',');
          first = false;
          AppendValue(item);
        }
        buf_.push_back(']');
        return;
      }
      case Value::Kind::kGroup: {  // a group inside a list: an object
        buf_.push_back('{');
        bool saved = comma;
        comma = false;
        for (const auto& m : v.group()) AppendAttr(m);
        comma = saved;
        buf_.push_back('}');
        return;
      }
      case Value::Kind::kSource:
        AppendSource(v.source());
        return;
    }
  }

 private:
  std::string& buf_;
  const ReplaceAttrFunc& replace_;
  std::vector<std::string>& groups_;
};

// State shared by a handler and the handlers derived from it.
struct Output {
  explicit Output(std::shared_ptr<base::Writer> writer)
      : w(std::move(writer)) {}
  std::shared_ptr<base::Writer> w;
  std::mutex mu;
};

class JsonHandler : public Handler {
 public:
  JsonHandler(std::shared_ptr<base::Writer> w, JsonHandlerOptions options)
      : opts_(std::make_shared<const JsonHandlerOptions>(std::move(options))),
        out_(std::make_shared<Output>(std::move(w))) {}

  bool Enabled(const base::Context&, Level level) const override {
    return level >= opts_->level;
  }

  base::Status Handle(const base::Context&, Record record) override {
    thread_local Scratch tls;
    std::optional<Scratch> local;
    // A rewrite function that logs through this handler again would find the
    // thread's scratch busy; it then formats into its own.
    Scratch& s = tls.in_use ? local.emplace() : tls;
    s.in_use = true;
    s.buf.clear();
    if (s.buf.capacity() < kInitialBuffer) s.buf.reserve(kInitialBuffer);
    Format(s, record);
    base::Status st;
    {
      std::lock_guard lock(out_->mu);
      st = out_->w->Write(s.buf);
    }
    if (s.buf.capacity() > kMaxKeptBuffer) std::string().swap(s.buf);
    s.in_use = false;
    return st;
  }

  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<JsonHandler>(*this);
    if (attrs.empty()) return h;
    std::string frag;
    std::vector<std::string> groups;
    if (opts_->replace_attr) groups = groups_;
    Encoder enc(frag, opts_->replace_attr, groups);
    for (std::size_t i = open_groups_; i < groups_.size(); ++i)
      enc.OpenGroup(groups_[i]);
    bool any = false;
    for (auto& a : attrs) any = enc.AppendOwnedAttr(a) || any;
    if (!any) return h;  // nothing to add: leave the groups unopened
    h->pre_.push_back(',');
    h->pre_ += frag;
    h->open_groups_ = groups_.size();
    return h;
  }

  std::shared_ptr<Handler> WithGroup(std::string name) const override {
    auto h = std::make_shared<JsonHandler>(*this);
    if (!name.empty()) h->groups_.push_back(std::move(name));
    return h;
  }

 private:
  // Moves what it can out of `record`, which the handler owns.
  void Format(Scratch& s, Record& record) const {
    std::string& buf = s.buf;
    const ReplaceAttrFunc& replace = opts_->replace_attr;
    s.groups.clear();  // built-in members belong to no group
    Encoder enc(buf, replace, s.groups);
    if (replace) {
      buf.push_back('{');
      AppendRewrittenBuiltins(enc, record);
    } else {
      AppendBuiltins(enc, buf, record);
    }

    if (!pre_.empty()) enc.RawKey(pre_);
    std::size_t open = open_groups_;
    if (!record.attrs.empty()) {
      std::size_t pos = buf.size();
      bool saved_comma = enc.comma;
      for (std::size_t i = open_groups_; i < groups_.size(); ++i)
        enc.OpenGroup(groups_[i]);
      if (replace) s.groups.assign(groups_.begin(), groups_.end());
      bool any = false;
      for (auto& a : record.attrs) any = enc.AppendOwnedAttr(a) || any;
      if (any) {
        open = groups_.size();
      } else {  // groups without members are left out
        buf.resize(pos);
        enc.comma = saved_comma;
      }
    }
    if (open != 0) buf.append(open, '}');
    buf.append("}\n"sv);
  }

  // The opening brace and the built-in members as they are. The members'
  // separators and quotes are folded into the fixed texts around them: this
  // runs for every record.
  void AppendBuiltins(Encoder& enc, std::string& buf,
                      const Record& record) const {
    if (record.time != system_clock::time_point{}) {
      buf.append("{\"time\":\""sv);
      AppendLocalTime(buf, record.time, /*quoted=*/true);
      enc.comma = true;
    } else {
      buf.push_back('{');
    }
    if (std::string_view level = LevelMember(record.level); !level.empty()) {
      enc.RawKey(level);
    } else {
      enc.RawKey(",\"level\":\""sv);
      buf += LevelName(record.level);  // letters, digits and signs only
      buf.push_back('"');
    }
    // A record made without caller information has no "source" member.
    if (opts_->add_source && record.source && !SourceIsEmpty(*record.source)) {
      enc.RawKey(",\"source\":"sv);
      enc.AppendSource(*record.source, /*trust_plain=*/true);
    }
    enc.RawKey(",\"msg\":"sv);
    base::AppendJsonString(buf, record.message);
  }

  // The built-in members, each offered to the attribute rewrite first.
  void AppendRewrittenBuiltins(Encoder& enc, Record& record) const {
    if (record.time != system_clock::time_point{}) {
      std::string t;
      AppendLocalTime(t, record.time, /*quoted=*/false);
      Attr a{"time", Value::String(std::move(t))};
      enc.AppendOwnedAttr(a);
    }
    {
      Attr a{"level", Value::String(LevelName(record.level))};
      enc.AppendOwnedAttr(a);
    }
    if (opts_->add_source) {
      // A record made without caller information still offers an (empty)
      // location to the rewrite; written as is, it is left out.
      Attr a{"source",
             Value::SourceLoc(record.source ? std::move(*record.source)
                                            : Source{})};
      enc.AppendOwnedAttr(a);
    }
    Attr a{"msg", Value::String(std::move(record.message))};
    enc.AppendOwnedAttr(a);
  }

  std::shared_ptr<const JsonHandlerOptions> opts_;
  std::shared_ptr<Output> out_;
  // Members from WithAttrs, already encoded, with the groups of groups_[0,
  // open_groups_) opened and not yet closed. With a leading comma (left out
  // when nothing comes before them).
  std::string pre_;
  std::vector<std::string> groups_;
  std::size_t open_groups_ = 0;
};

}  // namespace

std::shared_ptr<Handler> NewJsonHandler(std::shared_ptr<base::Writer> w,
                                        JsonHandlerOptions options) {
  return std::make_shared<JsonHandler>(std::move(w), std::move(options));
}

void AppendRfc3339Nano(std::string& out, system_clock::time_point t,
                       int offset_seconds) {
  TimeParts p = SplitTime(t, offset_seconds);
  base::AppendDateTime(out, p.local_seconds, ':');
  AppendFraction(out, p.fraction_ns);
  AppendZone(out, offset_seconds);
}

int LocalOffsetSeconds(system_clock::time_point t) {
  std::time_t tt = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace lumor::slog
