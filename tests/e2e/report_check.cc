/*
 * Judges one captured run of the command and returns the problems found as a list of texts.
 * CheckRun splits standard output into log lines and a JSON report, then hands the parts to the
 * Check functions, which add to one shared Problems collector instead of stopping at the first
 * mismatch. What the report must look like comes from the layout file, read once and kept for the
 * life of the process, while the Expectation adds what the scenario at hand demands. The table on
 * standard error is rebuilt from the report's own results and compared byte for byte. Member order
 * is part of the checks, so Json has to keep members in document order.
 */
#include "tests/e2e/report_check.h"

#include <re2/re2.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lumor::e2e {
namespace {

// Collects problems with a context prefix ("report", "row 2.1.3", ...).
class Problems {
 public:
  void Add(const std::string& where, const std::string& what) {
    list_.push_back(where + ": " + what);
  }
  // Moves the list out, so the collector is done after this; CheckRun calls it just as it returns.
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

// A final newline adds no empty line, so "a\nb" and "a\nb\n" both give two lines, while an empty
// line in the middle is kept. Empty input gives no lines.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::optional<double> ParseNumber(const std::string& s) {
  // strtod consumes nothing from an empty string and leaves end at its start, which the length
  // test below would take for a complete number with value 0.
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text has to be consumed, so "12" parses and "12%" does not.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the byte
// there starts none (a stray continuation byte, a cut sequence, an overlong
// form, a surrogate, a value past U+10FFFF).
size_t Utf8SequenceAt(const std::string& s, size_t i) {
  // Reads past the end give 0, which lies in no continuation range, so a sequence cut off by the
  // end of the string fails the range tests without separate length checks.
  auto at = [&](size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  auto in = [](unsigned b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
  };
  const unsigned c = at(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (in(c, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  // The second byte's range excludes overlong forms and surrogates.
  unsigned lo = 0x80, hi = 0xBF;
  // E0 80 80 would be an overlong NUL, so the smallest form accepted after E0 is E0 A0 80, which
  // is U+0800. After ED the limit 9F stops at U+D7FF, just before the surrogates.
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (in(c, 0xE0, 0xEF)) {
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF is
  // U+10FFFF, the last one there is.
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (in(c, 0xF0, 0xF4)) {
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// `s` as the table shows it: every byte that is not part of a well-formed
// sequence as U+FFFD (the report writes such bytes so too), C0 controls and
// DEL as "\x1b", C1 controls as "\u009b"; everything else as it is.
std::string Shown(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceAt(s, i);
    const unsigned c = static_cast<unsigned char>(s[i]);
    if (n == 0) {
      // Only one byte is skipped, so each byte of a broken sequence gets its own replacement
      // character and decoding picks up again at the next byte.
      out += "\uFFFD";
      ++i;
      continue;
    }
    // 0x100 lies outside the range of a byte and so cannot be mistaken for a control, not even for
    // NUL, whose value is 0.
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7f) control = c;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte is already the code
    // point. The test n == 2 also guarantees that s[i + 1] exists.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      control = static_cast<unsigned char>(s[i + 1]);
    if (control == 0x100) {
      out.append(s, i, n);
    } else {
      out += control < 0x80 ? "\\x" : "\\u00";
      out += kHex[control >> 4];
      out += kHex[control & 0xF];
    }
    i += n;
  }
  return out;
}

// Characters (code points) of UTF-8 text: bytes that are not continuation
// bytes.
size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// Widths count code points, not bytes: a single two-byte letter padded to 8 gets seven spaces.
// Text that is already too long is returned whole, never cut.
std::string Pad(const std::string& s, size_t width) {
  size_t n = CodePoints(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

// Cells are escaped before they are padded, so the width counts the escaped text. The note is last
// and unpadded; with an empty note the line still ends in the space that follows the value column.
std::string Row(const std::string& id, const std::string& metric,
                const std::string& status, const std::string& value,
                const std::string& note) {
  return Pad(Shown(id), 8) + " " + Pad(Shown(metric), 30) + " " +
         Pad(Shown(status), 10) + " " + Pad(Shown(value), 30) + " " +
         Shown(note) + "\n";
}

std::string TwoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The result value text that a report member stands for under the default
// text rule; doubles are compared as numbers, so this returns nullopt for
// them and the caller compares numerically.
std::optional<std::string> DefaultText(const Json& member) {
  if (member.is_null()) return "<nil>";
  if (member.is_string()) return member.get<std::string>();
  if (member.is_boolean()) return member.get<bool>() ? "true" : "false";
  // This test has to come before the signed one, because is_number_integer is true for unsigned
  // numbers too and a value above the int64 range would come out negative.
  if (member.is_number_unsigned())
    return std::to_string(member.get<std::uint64_t>());
  if (member.is_number_integer())
    return std::to_string(member.get<std::int64_t>());
  return std::nullopt;
}

// The parser stores non-negative integers as unsigned; the second half also accepts a signed value
// that happens not to be negative. A number written with a point, such as 80.0, is refused.
bool IsUnsigned(const Json& j) {
  return j.is_number_unsigned() ||
         (j.is_number_integer() && j.get<std::int64_t>() >= 0);
}

std::string Dump(const Json& j) { return j.dump(); }

// Any kind other than kPositive is treated as "at least 0", so callers must deal with kEqual
// before they come here.
bool MeetsNumber(Want::Kind kind, double v) {
  return kind == Want::Kind::kPositive ? v > 0 : v >= 0;
}

// The golden layout of the report, which the command's own tests read too:
// the members in order and the check list, with the member each row is
// judged from and the rule that judges it.
const Json& Layout() {
  // Built on first use and never deleted, so references into it stay valid until the process ends,
  // even while other statics are being destroyed.
  static const Json* layout = [] {
    std::ifstream in(REPORT_LAYOUT_FILE);
    auto* j = new Json(Json::parse(in, nullptr, /*allow_exceptions=*/false));
    // A missing or malformed file parses to a discarded value, which is not an object, so that
    // test must come first. On an object, the non-const [] adds a null for a missing key, which
    // then fails is_array.
    if (!j->is_object() || !(*j)["members"].is_array() ||
        !(*j)["checks"].is_array()) {
      std::fprintf(stderr, "report_check: cannot read the report layout %s\n",
                   REPORT_LAYOUT_FILE);
      // Without the layout no check means anything, so the process stops here rather than
      // reporting every row as wrong.
      std::abort();
    }
    return j;
  }();
  return *layout;
}

// How each result's value is derived from the report, for the rows whose
// source is a report member.
enum class Rule { kFloat, kInteger, kRate, kDefault, kPresence };
// An empty member marks a check that is not derived from a single report member; CheckResults then
// skips the comparison with the report.
struct RowSource {
  std::string member;
  Rule rule = Rule::kDefault;
  double error_value = -1;  // kFloat
};

const std::map<std::string, RowSource>& RowSources() {
  static const auto* m = [] {
    static const std::map<std::string, Rule> kRules = {
        {"float", Rule::kFloat},       {"integer", Rule::kInteger},
        {"rate", Rule::kRate},         {"default", Rule::kDefault},
        {"presence", Rule::kPresence},
    };
    auto* sources = new std::map<std::string, RowSource>;
    for (const Json& c : Layout()["checks"]) {
      RowSource src;
      src.member = c.value("member", "");
      // A check whose rule is absent or not in kRules keeps kDefault, so a misspelt rule in the
      // layout shows up only as a different comparison, not as an error.
      auto rule = kRules.find(c.value("rule", ""));
      if (rule != kRules.end()) src.rule = rule->second;
      src.error_value = c.value("error_value", -1.0);
      (*sources)[c.value("id", "")] = src;
    }
    return sources;
  }();
  return *m;
}

// The parts of standard output: log lines, then the report.
struct SplitOut {
  std::vector<std::string> log_lines;
  std::string report_text;
  bool found_report = false;
};

SplitOut SplitStdout(const std::string& out) {
  SplitOut s;
  auto lines = SplitLines(out);
  size_t i = 0;
  // A log record is an object on one line, so the first line that is just "{" must open the
  // indented report. If there is none, all lines stay in log_lines and found_report stays false.
  for (; i < lines.size() && lines[i] != "{"; ++i)
    s.log_lines.push_back(lines[i]);
  if (i == lines.size()) return s;
  s.found_report = true;
  // Everything to the end belongs to the report, so output written after the closing brace makes
  // the JSON parse fail in CheckRun.
  for (; i < lines.size(); ++i) s.report_text += lines[i] + "\n";
  return s;
}

void CheckLogLines(const Expectation& want, const Captured& run,
                   const std::vector<std::string>& lines, Problems& p) {
  static const RE2 kTime(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))");
  static const std::set<std::string> kLevels = {"INFO", "WARN", "ERROR"};
  // Holds just the records whose members are in the right order. A line that fails to parse is
  // reported once and takes no part in the searches below.
  std::vector<Json> records;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string where = "stdout log line " + std::to_string(i + 1);
    Json rec = Json::parse(lines[i], nullptr, /*allow_exceptions=*/false);
    if (!rec.is_object()) {
      p.Add(where, "not a JSON object: " + lines[i]);
      continue;
    }
    std::vector<std::string> keys;
    for (auto& [k, v] : rec.items()) keys.push_back(k);
    // "time", "level", optional "source", "msg", then attributes.
    size_t msg_at = (keys.size() > 2 && keys[2] == "source") ? 3 : 2;
    // The size test comes first because it guards the indexing: with "source" present msg_at is 3,
    // so at least four members are needed.
    if (keys.size() <= msg_at || keys[0] != "time" || keys[1] != "level" ||
        keys[msg_at] != "msg") {
      p.Add(where,
            "members not in the order time, level, [source], msg: " + lines[i]);
      continue;
    }
    if (!rec["time"].is_string() ||
        !RE2::FullMatch(rec["time"].get<std::string>(), kTime)) {
      p.Add(where, "time is not RFC 3339: " + Dump(rec["time"]));
    }
    if (!rec["level"].is_string() ||
        !kLevels.count(rec["level"].get<std::string>())) {
      p.Add(where, "level must be INFO, WARN or ERROR (Debug is dropped): " +
                       Dump(rec["level"]));
    }
    if (msg_at == 3) {
      // Source files are shortened: from "/internal/" on, else the base name.
      const Json& src = rec["source"];
      std::string file = src.is_object() ? src.value("file", "") : "";
      if (!src.is_object()) {
        p.Add(where, "source is not an object");
      } else if (file.rfind("/internal/", 0) != 0 &&
                 file.find('/') != std::string::npos) {
        p.Add(where, "source file not shortened: " + file);
      }
    }
    if (!rec["msg"].is_string()) p.Add(where, "msg is not a string");
    records.push_back(std::move(rec));
  }

  // The agent log announces itself with its file in the data directory.
  std::vector<LogWant> wants = want.logs;
  wants.push_back(
      {"INFO",
       "Default logger set",
       {{"service", "settings"},
        {"file", run.data_dir + "/agent.log"},
        {"MaxBackups", 3}}});  // LOG_RETENTION_FILE_COUNT is not set
  // Each wanted record needs at least one match anywhere in the log. Order does not matter,
  // further records are allowed, and one record may satisfy several wants.
  for (const LogWant& lw : wants) {
    bool found = false;
    for (const Json& rec : records) {
      if (rec.value("msg", "") != lw.msg || rec.value("level", "") != lw.level)
        continue;
      bool attrs_ok = true;
      for (auto& [k, v] : lw.attrs.items()) {
        // A null in the wanted attributes means the attribute must be there with whatever value;
        // anything else must be equal.
        if (!rec.contains(k) || (!v.is_null() && rec[k] != v)) attrs_ok = false;
      }
      if (attrs_ok) found = true;
    }
    if (!found) {
      p.Add("stdout log", "no " + lw.level + " record \"" + lw.msg +
                              "\" with " + Dump(lw.attrs));
    }
  }
  for (const std::string& msg : want.forbidden_msgs) {
    for (const Json& rec : records) {
      if (rec.value("msg", "") == msg)
        p.Add("stdout log", "unexpected record " + Dump(rec));
    }
  }

  // agent.log holds the same records as standard output, in the same order.
  if (!run.agent_log) {
    p.Add("agent.log", "missing in " + run.data_dir);
  } else if (SplitLines(*run.agent_log) != lines) {
    p.Add("agent.log",
          "differs from the log lines on standard output:\n" + *run.agent_log);
  }
}

void CheckWant(const std::string& where, const Json& got, const Want& want,
               Problems& p) {
  switch (want.kind) {
    case Want::Kind::kEqual:
      // Integral doubles are written without a point, so 80 and 80.0 are the
      // same member; compare numbers as numbers.
      if (got.is_number() && want.json.is_number()) {
        if (got.get<double>() != want.json.get<double>()) {
          p.Add(where, "is " + Dump(got) + ", want " + Dump(want.json));
        }
      } else if (got != want.json) {
        p.Add(where, "is " + Dump(got) + ", want " + Dump(want.json));
      }
      break;
    case Want::Kind::kPositive:
    case Want::Kind::kNonNegative:
      if (!got.is_number() || !MeetsNumber(want.kind, got.get<double>())) {
        p.Add(where, std::string("is ") + Dump(got) + ", want a number " +
                         (want.kind == Want::Kind::kPositive ? "> 0" : ">= 0"));
      }
      break;
  }
}

void CheckReportShape(const Json& report, const Captured& run, Problems& p) {
  std::vector<std::string> keys;
  for (auto& [k, v] : report.items()) keys.push_back(k);
  // Comparing the whole key list catches missing, extra and reordered members at once. The number
  // in the message is fixed text; the comparison itself follows the layout file.
  if (keys != ReportMembers()) {
    std::string got;
    for (auto& k : keys) got += k + " ";
    p.Add("report", "members (" + std::to_string(keys.size()) +
                        ") not the 47 in order: " + got);
  }
  // These helpers test contains first because report is const, and [] on a const object requires
  // the key to exist.
  auto is_string = [&](const char* k) {
    if (!report.contains(k) || !report[k].is_string())
      p.Add("report", std::string(k) + " is not a string");
  };
  auto is_number = [&](const char* k) {
    if (!report.contains(k) || !report[k].is_number())
      p.Add("report", std::string(k) + " is not a number");
  };
  auto is_unsigned = [&](const char* k) {
    if (!report.contains(k) || !IsUnsigned(report[k])) {
      p.Add("report", std::string(k) + " is not an unsigned integer");
    }
  };
  auto is_integer = [&](const char* k) {
    if (!report.contains(k) || !report[k].is_number_integer()) {
      p.Add("report", std::string(k) + " is not an integer");
    }
  };
  for (const char* k : {"os", "arch", "hostname", "time", "connection_type",
                        "connection_iface"}) {
    is_string(k);
  }
  for (const char* k :
       {"process_cpu_busy", "system_cpu_busy", "system_mem_used_pct"})
    is_number(k);
  for (const char* k :
       {"process_mem_rss", "system_mem_used_bytes", "system_mem_total_bytes",
        "system_net_recv", "system_net_sent", "system_disk_read",
        "system_disk_write"}) {
    is_unsigned(k);
  }
  for (const char* k : {"proc_goroutines", "proc_objects", "proc_uptime_ns"})
    is_integer(k);
  if (report.value("os", "") != "linux")
    p.Add("report", "os is " + Dump(report.value("os", Json())));
  if (report.value("arch", "").empty()) p.Add("report", "arch is empty");
  // Only a member of the wrong type is reported here; its absence already shows in the member list
  // above.
  if (report.contains("process_mem_percent") &&
      !report["process_mem_percent"].is_null() &&
      !report["process_mem_percent"].is_number()) {
    p.Add("report", "process_mem_percent is neither null nor a number");
  }
  // The second snapshot comes at least 500 ms after the package started.
  if (report.contains("proc_uptime_ns") &&
      report["proc_uptime_ns"].is_number_integer() &&
      report["proc_uptime_ns"].get<std::int64_t>() < 500000000) {
    p.Add("report",
          "proc_uptime_ns below 500 ms: " + Dump(report["proc_uptime_ns"]));
  }
  // The time is taken during the run, in UTC with whole seconds.
  static const RE2 kTime(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z)");
  std::string t = report.value("time", "");
  int y, mo, d, h, mi, s;
  if (!RE2::FullMatch(t, kTime, &y, &mo, &d, &h, &mi, &s)) {
    // A start time of 0 turns off the comparison with the run, but the format is still checked.
    p.Add("report", "time is not RFC 3339 UTC with whole seconds: " + t);
  } else if (run.started != 0) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
    tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // timegm reads the fields as UTC, as the trailing Z says; mktime would shift them by the local
    // time zone.
    std::time_t when = timegm(&tm);
    // One second of slack on either side allows for times cut to whole seconds: a run from 100 to
    // 105 accepts 99 to 106.
    if (when < run.started - 1 || when > run.ended + 1) {
      p.Add("report", "time " + t + " lies outside the run");
    }
  }
}

void CheckResults(const Expectation& want, const Json& report, Problems& p) {
  static const std::set<std::string> kStatuses = {"OK", "PARTIAL", "MISSING",
                                                  "N/A", "ERROR"};
  const Json& results = report.contains("results") ? report["results"] : Json();
  // Rows are matched to the check list by position below, so a different length has to end the
  // function here; otherwise the indexing could run past the list.
  if (!results.is_array() || results.size() != CheckList().size()) {
    p.Add("results", "not an array of 38: " + Dump(results).substr(0, 200));
    return;
  }
  // Points into results, which lives until the function returns, so the pointers are still good in
  // the loop over want.rows.
  std::map<std::string, const Json*> by_id;
  for (size_t i = 0; i < results.size(); ++i) {
    const Json& r = results[i];
    const auto& [id, metric] = CheckList()[i];
    std::string where = "result " + std::to_string(i + 1) + " (" + id + ")";
    if (!r.is_object()) {
      p.Add(where, "not an object");
      continue;
    }
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) {
      keys.push_back(k);
      if (!v.is_string()) p.Add(where, k + " is not a string");
    }
    std::vector<std::string> want_keys = {"id", "metric", "status", "value"};
    // The note is optional, but if present it has to be the last member. An empty one is reported
    // further down, as it should have been left out.
    if (r.contains("note")) want_keys.push_back("note");
    if (keys != want_keys)
      p.Add(where, "members not id, metric, status, value[, note]: " + Dump(r));
    if (r.value("id", "") != id)
      p.Add(where, "id is " + Dump(r.value("id", Json())));
    if (r.value("metric", "") != metric) {
      p.Add(where, "metric is " + Dump(r.value("metric", Json())) +
                       ", want \"" + metric + "\"");
    }
    if (!kStatuses.count(r.value("status", "")))
      p.Add(where, "bad status " + Dump(r["status"]));
    if (r.contains("note") && r.value("note", "").empty())
      p.Add(where, "empty note written");
    // Stored under the id the layout expects at this position, not the one the row claims, so a
    // row with a wrong id is still checked against want.rows.
    by_id[id] = &r;

    // The value text stands for the report member it was judged from.
    auto src = RowSources().find(id);
    if (src == RowSources().end() || !report.contains(src->second.member))
      continue;
    const Json& m = report[src->second.member];
    std::string value = r.value("value", "");
    std::string status = r.value("status", "");
    std::string note = r.value("note", "");
    switch (src->second.rule) {
      case Rule::kFloat:
        if (!m.is_number()) break;
        // The value text is always compared first, even for the error value: with the default
        // error_value of -1, a member of -1 must read "-1.00" and have status ERROR with its note,
        // while 12.5 must read "12.50" with OK and no note.
        if (value != TwoDecimals(m.get<double>())) {
          p.Add(where, "value " + value + " is not the two-decimal text of " +
                           Dump(m));
        }
        if (m.get<double>() == src->second.error_value
                ? (status != "ERROR" || note != "got error value")
                : (status != "OK" || !note.empty())) {
          p.Add(where, "status/note " + status + "/" + note + " do not fit " +
                           Dump(m));
        }
        break;
      case Rule::kInteger:
      case Rule::kRate: {
        auto text = DefaultText(m);
        if (!text || value != *text)
          p.Add(where, "value " + value + " is not " + Dump(m));
        // A counter of 0 counts as missing: 0 needs MISSING and "got zero", and 4096 needs OK
        // without a note. Rate rows are exempt, since an idle device may well report 0, so they
        // carry the same status and note whatever the value.
        bool zero = text && *text == "0";
        if (src->second.rule == Rule::kRate) {
          if (status != "OK" || note != "0 possible if idle") {
            p.Add(where, "rate row must be OK with \"0 possible if idle\": " +
                             Dump(r));
          }
        } else if (zero ? (status != "MISSING" || note != "got zero")
                        : (status != "OK" || !note.empty())) {
          p.Add(where, "status/note " + status + "/" + note + " do not fit " +
                           Dump(m));
        }
        break;
      }
      case Rule::kDefault:
      case Rule::kPresence: {
        // Must come before DefaultText, which would turn the null into "<nil>"; that text is right
        // for a kDefault row but not for a kPresence one.
        if (src->second.rule == Rule::kPresence && m.is_null()) {
          if (value != "")
            p.Add(where, "value of an absent key must be empty, is " + value);
          break;
        }
        if (auto text = DefaultText(m)) {
          // connection_type is written as text even when absent ("").
          if (value != *text)
            p.Add(where,
                  "value \"" + value + "\" does not match report " + Dump(m));
        } else {
          // Doubles can be written in several ways, so "0.5" and "5e-1" both match a member of
          // 0.5. Status and note are not judged for these two rules; want.rows does that where a
          // scenario cares.
          auto v = ParseNumber(value);
          if (!v || *v != m.get<double>()) {
            p.Add(where,
                  "value \"" + value + "\" is not the number " + Dump(m));
          }
        }
        break;
      }
    }
  }

  for (const RowWant& rw : want.rows) {
    auto it = by_id.find(rw.id);
    if (it == by_id.end()) {
      p.Add("row " + rw.id, "not in the results");
      continue;
    }
    const Json& r = *it->second;
    std::string where = "row " + rw.id;
    if (r.value("status", "") != rw.status) {
      p.Add(where, "status " + Dump(r.value("status", Json())) + ", want " +
                       rw.status + " in " + Dump(r));
    }
    std::string value = r.value("value", "");
    if (rw.value.kind == Want::Kind::kEqual) {
      // A kEqual want for a row must hold a JSON string, because get<std::string> throws on any
      // other type.
      if (value != rw.value.json.get<std::string>()) {
        p.Add(where, "value \"" + value + "\", want " + Dump(rw.value.json));
      }
    } else {
      auto v = ParseNumber(value);
      if (!v || !MeetsNumber(rw.value.kind, *v))
        p.Add(where, "value \"" + value + "\" out of range");
    }
    // A missing note reads as "", so an empty note in the want means that the row must have none.
    if (r.value("note", "") != rw.note) {
      p.Add(where, "note " + Dump(r.value("note", Json(""))) + ", want \"" +
                       rw.note + "\"");
    }
  }
}

void CheckStderr(const Json& report, const Captured& run, Problems& p) {
  // Silent on purpose of the order in CheckRun: CheckResults runs before this and has already
  // reported missing or malformed results.
  if (!report.contains("results") || !report["results"].is_array()) return;
  std::string table =
      ExpectedTable(report["results"], report.value("os", ""),
                    report.value("arch", ""), report.value("hostname", ""));
  const std::string& err = run.err;
  // The length test comes first because the subtraction is unsigned and would wrap for a short
  // err. Only the end is compared, so other output may come before the table.
  if (err.size() < table.size() ||
      err.compare(err.size() - table.size(), table.size(), table) != 0) {
    p.Add("stderr",
          "does not end with the table and summary line.\n--- want ---\n" +
              table + "--- got ---\n" + err);
  }
}

void CheckDnsLog(const Expectation& want, const Captured& run, Problems& p) {
  // A minimum of 0 means the scenario makes no demand on the DNS log, which is then not looked at,
  // even if it holds queries.
  if (want.min_dns_lines == 0) return;
  if (!run.dns_log) {
    p.Add("gateway dns log", "missing");
    return;
  }
  int n = 0;
  std::set<std::string> names;
  for (const std::string& line : SplitLines(*run.dns_log)) {
    if (line.rfind(want.dns_prefix, 0) != 0) {
      p.Add("gateway dns log", "unexpected line: " + line);
      continue;
    }
    ++n;
    // lab_netd writes lines such as "query AAAA example.com" and replaces spaces inside a name
    // with "?", so the text after the last space is the whole name.
    std::string name = line.substr(line.rfind(' ') + 1);
    // DNS names ignore case, so spellings that differ only in case must count as one host. The
    // cast to unsigned char is needed because tolower is undefined for negative values other than
    // EOF.
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  if (n < want.min_dns_lines) {
    p.Add("gateway dns log", std::to_string(n) + " queries, want at least " +
                                 std::to_string(want.min_dns_lines));
  }
  if (names.size() > 1)
    p.Add("gateway dns log", "more than one host name asked for");
}

}  // namespace

const std::vector<std::string>& ReportMembers() {
  static const auto* v = [] {
    auto* members = new std::vector<std::string>;
    for (const Json& m : Layout()["members"]) members->push_back(m);
    return members;
  }();
  return *v;
}

// The order is that of the layout file and matters: CheckResults compares result i with entry i.
const std::vector<std::pair<std::string, std::string>>& CheckList() {
  static const auto* v = [] {
    auto* checks = new std::vector<std::pair<std::string, std::string>>;
    for (const Json& c : Layout()["checks"])
      checks->emplace_back(c.value("id", ""), c.value("metric", ""));
    return checks;
  }();
  return *v;
}

// Takes the rows as the report gives them, so a match shows that table and JSON agree, not that
// the values are right. The blank lines at the start and end are part of the expected text.
std::string ExpectedTable(const Json& results, const std::string& os,
                          const std::string& arch,
                          const std::string& hostname) {
  std::string t = "\n" + Row("ID", "METRIC", "STATUS", "VALUE", "NOTE");
  t += "-------- ------------------------------ ---------- "
       "------------------------------ "
       "----------\n";
  int ok = 0, total = 0;
  for (const Json& r : results) {
    std::string status = r.value("status", "");
    std::string value = r.value("value", "");
    // Rows that do not apply show a dash and count neither as passed nor towards the total: of 38
    // rows with 3 N/A and 30 OK, the summary says 30/35.
    if (status == "N/A") {
      value = "-";
    } else {
      ++total;
      ok += status == "OK";
      // Length and cut are in bytes, 27 plus three dots making 30. A cut inside a multi-byte
      // character leaves bytes that Shown turns into U+FFFD. Escaping happens after the cut, so a
      // cell with control characters can still grow wider than its column.
      if (value.size() > 30) value = value.substr(0, 27) + "...";
    }
    t += Row(r.value("id", ""), r.value("metric", ""), status, value,
             r.value("note", ""));
  }
  t += "\n" + std::to_string(ok) + "/" + std::to_string(total) + " on " + os +
       "/" + arch + " (" + Shown(hostname) + ")\n\n";
  return t;
}

std::vector<std::string> CheckRun(const Expectation& want,
                                  const Captured& run) {
  Problems p;
  // A bad exit status does not end the checks, since the output may explain it.
  if (run.exit_status != 0)
    p.Add("exit status", std::to_string(run.exit_status) + ", want 0");

  SplitOut split = SplitStdout(run.out);
  // Runs before the report is looked for, so a run that died early still has its log lines
  // checked.
  CheckLogLines(want, run, split.log_lines, p);
  if (!split.found_report) {
    p.Add("stdout", "no JSON report (no line that is exactly \"{\")");
    return p.Take();
  }
  Json report =
      Json::parse(split.report_text, nullptr, /*allow_exceptions=*/false);
  if (!report.is_object()) {
    p.Add("report", "not one JSON object:\n" + split.report_text);
    return p.Take();
  }
  // Two-space indentation, one member or element per line, ": " after each
  // key, a newline after the closing brace. Numbers and string escapes are
  // written differently by the parser's own printer, so lines are compared
  // by their indentation and key only.
  auto want_lines = SplitLines(report.dump(2));
  auto got_lines = SplitLines(split.report_text);
  // Keeps the part of a line up to and including the key: a line with four spaces, "id": and a
  // value is reduced to the spaces and the key. Lines without a key, such as braces and plain
  // array elements, are reduced to their indentation.
  auto layout = [](const std::string& line) {
    size_t indent = line.find_first_not_of(' ');
    size_t colon = line.find("\": ");
    return line.substr(0, colon == std::string::npos ? indent : colon + 3);
  };
  // Equal line counts are required first, which also keeps want_lines[i] within bounds in the
  // loop.
  bool same_layout = want_lines.size() == got_lines.size();
  for (size_t i = 0; same_layout && i < got_lines.size(); ++i) {
    same_layout = layout(want_lines[i]) == layout(got_lines[i]);
  }
  if (!same_layout)
    p.Add("report",
          "not laid out one member per line with two-space indentation");
  if (split.report_text.size() < 2 ||
      split.report_text.substr(split.report_text.size() - 2) != "}\n") {
    p.Add("report", "does not end with \"}\" and a newline");
  }
  // <, > and & are always escaped (so "<nil>" reads \u003cnil\u003e).
  if (split.report_text.find_first_of("<>&") != std::string::npos) {
    p.Add("report", "holds an unescaped <, > or &");
  }

  CheckReportShape(report, run, p);
  if (report.value("hostname", "") != want.hostname) {
    p.Add("report", "hostname " + Dump(report.value("hostname", Json())) +
                        ", want " + want.hostname);
  }
  // These are the scenario's own demands on single members, on top of the shape rules that apply
  // to every report.
  for (const auto& [member, w] : want.report) {
    if (!report.contains(member)) {
      p.Add("report", member + " missing");
      continue;
    }
    CheckWant("report " + member, report[member], w, p);
  }
  CheckResults(want, report, p);
  CheckStderr(report, run, p);
  CheckDnsLog(want, run, p);
  return p.Take();
}

}  // namespace lumor::e2e
