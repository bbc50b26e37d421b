#include "pkg/slog/json_handler.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string_view>
#include <utility>

#include "pkg/base/format.h"
#include "pkg/base/json.h"

namespace lumor::slog {

namespace {

using namespace std::string_view_literals;

using std::chrono::system_clock;

using base::AppendInt;
using base::AppendPadded;
using base::AppendUint;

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

  // Members already encoded, given with a leading comma; the comma is
  // written only after another member.
  void RawMembers(std::string_view with_comma) {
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
  void AppendSource(const Source& s) {
    buf_.push_back('{');
    bool saved = comma;
    comma = false;
    if (!s.function.empty()) {
      Key("function");
      base::AppendJsonString(buf_, s.function);
    }
    if (!s.file.empty()) {
      Key("file");
      base::AppendJsonString(buf_, s.file);
    }
    if (s.line != 0) {
      Key("line");
      AppendInt(buf_, s.line);
    }
    comma = saved;
    buf_.push_back('}');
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

// What a line takes besides the message and the logger's attributes: the
// time, level and source members and a few record attributes.
constexpr std::size_t kLineRoom = 256;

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
    // Room for the built-in members and the usual attributes: one
    // allocation for most lines.
    std::string line;
    line.reserve(kLineRoom + pre_.size() + record.message.size());
    Format(line, record);
    std::lock_guard lock(out_->mu);
    return out_->w->Write(line);
  }

  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    auto h = std::make_shared<JsonHandler>(*this);
    if (attrs.empty()) return h;
    // Encoded straight after the members already there, behind a comma.
    std::string& pre = h->pre_;
    const std::size_t pos = pre.size();
    pre.push_back(',');
    std::vector<std::string> groups;
    if (opts_->replace_attr) groups = groups_;
    Encoder enc(pre, opts_->replace_attr, groups);
    for (std::size_t i = open_groups_; i < groups_.size(); ++i)
      enc.OpenGroup(groups_[i]);
    bool any = false;
    for (auto& a : attrs) any = enc.AppendOwnedAttr(a) || any;
    if (!any) {  // nothing to add: leave the groups unopened
      pre.resize(pos);
      return h;
    }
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
  void Format(std::string& buf, Record& record) const {
    std::vector<std::string> groups;  // built-in members belong to no group
    Encoder enc(buf, opts_->replace_attr, groups);
    buf.push_back('{');
    AppendBuiltins(enc, record);

    if (!pre_.empty()) enc.RawMembers(pre_);
    std::size_t open = open_groups_;
    if (!record.attrs.empty()) {
      std::size_t pos = buf.size();
      bool saved_comma = enc.comma;
      for (std::size_t i = open_groups_; i < groups_.size(); ++i)
        enc.OpenGroup(groups_[i]);
      if (opts_->replace_attr) groups.assign(groups_.begin(), groups_.end());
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

  // The built-in members as attributes, each offered to the attribute
  // rewrite first (when there is one).
  void AppendBuiltins(Encoder& enc, Record& record) const {
    if (record.time != system_clock::time_point{}) {
      std::string t;
      AppendRfc3339Nano(t, record.time, LocalOffsetSeconds(record.time));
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
