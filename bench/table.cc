// bench_table: reads what bench/run.sh measured and prints one table: each
// figure with its median and min-max over the repeated runs, its budget, the
// floor measured in the same run, the ratio to that floor, and whether the
// budget holds.
//
//   bench_table [--markdown] FILE...
//
// Each FILE is either a Google Benchmark JSON report (one sample per
// repetition, CPU time per iteration) or JSON lines from bench_runner (one
// sample per run: wall time, user+sys CPU, peak RSS, page faults) and from
// the other
// measuring steps ({"name":..., "value":...}, one sample per line).
//
// Exit status: 0 when every budget holds, 1 when one is missed or a figure
// is missing, 2 for unreadable input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using json = nlohmann::json;

enum class Unit { kNanos, kKiB, kBytes, kCount };

// Samples by key: "bench:<run name>",
// "run:<name>:wall|cpu|rss|faults|failed", "fig:<name>".
std::map<std::string, std::vector<double>> g_samples;
std::map<std::string, std::string> g_errors;  // benchmarks that reported one

double ToNanos(double v, const std::string& unit) {
  if (unit == "us") return v * 1e3;
  if (unit == "ms") return v * 1e6;
  if (unit == "s") return v * 1e9;
  return v;
}

bool LoadGoogleBenchmark(const json& doc) {
  if (!doc.is_object() || !doc.contains("benchmarks")) return false;
  for (const json& b : doc["benchmarks"]) {
    const std::string name = b.value("run_name", b.value("name", ""));
    if (b.value("error_occurred", false)) {
      g_errors["bench:" + name] = b.value("error_message", "error");
      continue;
    }
    if (b.value("run_type", "iteration") != "iteration")
      continue;  // aggregates
    g_samples["bench:" + name].push_back(
        ToNanos(b.value("cpu_time", 0.0), b.value("time_unit", "ns")));
  }
  return true;
}

void LoadLine(const json& j) {
  const std::string name = j.value("name", "");
  if (j.contains("wall_ns")) {
    const std::string k = "run:" + name + ":";
    g_samples[k + "wall"].push_back(j.value("wall_ns", 0.0));
    g_samples[k + "cpu"].push_back(j.value("user_ns", 0.0) +
                                   j.value("sys_ns", 0.0));
    g_samples[k + "rss"].push_back(j.value("maxrss_kib", 0.0));
    if (j.contains("minflt"))
      g_samples[k + "faults"].push_back(j.value("minflt", 0.0) +
                                        j.value("majflt", 0.0));
    bool failed = j.value("exit", -1) != 0 || j.value("timed_out", false);
    g_samples[k + "failed"].push_back(failed ? 1 : 0);
  } else if (j.contains("value")) {
    g_samples["fig:" + name].push_back(j.value("value", 0.0));
  }
}

bool LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "bench_table: cannot read %s\n", path.c_str());
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // A whole-file JSON document is a Google Benchmark report; anything else
  // is JSON lines.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_discarded() && LoadGoogleBenchmark(doc)) return true;
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      std::fprintf(stderr, "bench_table: %s:%d: not JSON\n", path.c_str(), n);
      return false;
    }
    LoadLine(j);
  }
  return true;
}

struct Stats {
  double median = 0, min = 0, max = 0;
  size_t n = 0;
};

std::optional<Stats> Summary(const std::string& key) {
  auto it = g_samples.find(key);
  if (it == g_samples.end() || it->second.empty()) return std::nullopt;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  Stats s;
  s.n = v.size();
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 == 1 ? v[v.size() / 2]
                               : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

std::string Fmt(double v, Unit u) {
  char buf[64];
  switch (u) {
    case Unit::kNanos:
      if (v < 1e3) {
        std::snprintf(buf, sizeof buf, "%.0f ns", v);
      } else if (v < 1e6) {
        std::snprintf(buf, sizeof buf, v < 1e4 ? "%.2f us" : "%.1f us",
                      v / 1e3);
      } else if (v < 1e9) {
        std::snprintf(buf, sizeof buf, v < 1e7 ? "%.2f ms" : "%.1f ms",
                      v / 1e6);
      } else {
        std::snprintf(buf, sizeof buf, "%.3f s", v / 1e9);
      }
      break;
    case Unit::kKiB:
      std::snprintf(buf, sizeof buf, "%.2f MiB", v / 1024);
      break;
    case Unit::kBytes:
      std::snprintf(buf, sizeof buf, "%.3f MB", v / 1e6);
      break;
    case Unit::kCount:
      std::snprintf(buf, sizeof buf, "%.0f", v);
      break;
  }
  return buf;
}

// The part of a range that differs from the median's unit is kept: "1.2-1.4".
std::string FmtMeasured(const Stats& s, Unit u) {
  std::string out = Fmt(s.median, u);
  if (s.n > 1) out += " [" + Fmt(s.min, u) + " - " + Fmt(s.max, u) + "]";
  return out;
}

struct Row {
  std::string figure;
  std::string key;  // the measured samples
  Unit unit = Unit::kNanos;
  std::string floor_key;            // empty: no floor
  std::string floor_label;          // what the floor is
  double floor_scale = 1;           // the floor is floor_scale x its median
  std::optional<double> abs_limit;  // in the row's unit
  std::optional<double> ratio_limit;
  std::optional<double> floor_offset;  // limit = floor + offset
  std::string budget;                  // the budget as text
  std::string failed_key;              // runs that failed make the row fail
  std::string count_key;  // a count shown after the figure ("(2 threads)")
  std::string count_unit;
  // The figure is the key's median minus this key's (one run each).
  std::string minus_key;
};

constexpr double kMs = 1e6;  // in ns

// One measure of a whole-process run: its name in the run's sample keys, its
// unit and its words in the row's figure.
struct Measure {
  const char* key;
  Unit unit;
  const char* title;
};
constexpr Measure kCpu{"cpu", Unit::kNanos, "user+sys CPU"};
constexpr Measure kFaults{"faults", Unit::kCount, "page faults"};
constexpr Measure kRss{"rss", Unit::kKiB, "peak RSS"};
constexpr Measure kWall{"wall", Unit::kNanos, "wall"};

// A whole-process row's budget: a ratio to the floor or a limit in the row's
// unit, with its text; none by default.
struct Limit {
  std::optional<double> ratio;
  std::optional<double> abs;
  std::string budget = "-";
};

// `m` of the runs named `run` beside the same measure of the runs named
// `floor`; a failed run of `run` makes the row fail.
Row RunRow(const std::string& figure, const std::string& run, const Measure& m,
           const std::string& floor, const std::string& floor_label,
           Limit limit = {}) {
  return {.figure = figure + m.title,
          .key = "run:" + run + ":" + m.key,
          .unit = m.unit,
          .floor_key = "run:" + floor + ":" + m.key,
          .floor_label = floor_label,
          .abs_limit = limit.abs,
          .ratio_limit = limit.ratio,
          .budget = std::move(limit.budget),
          .failed_key = "run:" + run + ":failed"};
}

std::vector<Row> Rows() {
  std::vector<Row> r;
  auto add = [&r](Row row) { r.push_back(std::move(row)); };
  // One snapshot.
  add({.figure = "snapshot: kernel files read + parsed",
       .key = "bench:BM_SnapshotFileWork",
       .floor_key = "bench:BM_KernelReadFloor",
       .floor_label = "open+read+close",
       .budget = "-"});
  add({.figure = "snapshot: whole, no child process",
       .key = "bench:BM_GetStatsWithContext",
       .floor_key = "bench:BM_KernelReadFloor",
       .floor_label = "open+read+close",
       .budget = "-"});
  add({.figure = "report: export + 38 checks + JSON",
       .key = "bench:BM_Render",
       .budget = "-"});
  // Parsers on real outputs.
  add({.figure = "parsePingOutput (iputils, 5 replies)",
       .key = "bench:BM_ParsePingOutput",
       .floor_key = "bench:BM_ScanFloor/ping",
       .floor_label = "one pass over the bytes",
       .budget = "-"});
  add({.figure = "parseIwLink (iw dev link)",
       .key = "bench:BM_ParseIw/iw_link",
       .floor_key = "bench:BM_ScanFloor/iw_link",
       .floor_label = "one pass over the bytes",
       .budget = "-"});
  add({.figure = "parseIwconfig (iwconfig)",
       .key = "bench:BM_ParseIw/iwconfig",
       .floor_key = "bench:BM_ScanFloor/iwconfig",
       .floor_label = "one pass over the bytes",
       .budget = "-"});
  add({.figure = "parseIwStation (station dump, 2 stations)",
       .key = "bench:BM_ParseIw/iw_station",
       .floor_key = "bench:BM_ScanFloor/iw_station",
       .floor_label = "one pass over the bytes",
       .budget = "-"});
  // Logging.
  add({.figure = "JSON log record, agent log's handler",
       .key = "bench:BM_AgentLogRecord",
       .floor_key = "bench:BM_LogLineFloor",
       .floor_label = "copy + write same line",
       .budget = "-"});
  add({.figure = "log file write, through rotations",
       .key = "bench:BM_RotatingWriter",
       .floor_key = "bench:BM_FileWriteFloor",
       .floor_label = "write(2) same line",
       .budget = "-"});
  // Whole process, loopback-only namespace, no tool on PATH: the three floors
  // first, then the self-test as the bench preset builds it (fully static and
  // optimised for size, as the default preset and the packages), all taken in
  // turn in the same runs. The budgets are ratios to the floor of the run's
  // own work, so that a slower or busier machine moves both alike.
  const std::string libs_floor = "trivial static C++ + RE2 + c-ares";
  const std::string work_floor = "the run's required work";
  for (const auto& [name, label] :
       {std::pair<std::string, std::string>{"floor", "trivial static C++"},
        {"floor-libs", libs_floor},
        {"floor-work", work_floor}}) {
    // The work floor against the libs floor: what the work every run must
    // do costs by itself on this machine.
    const bool work = name == "floor-work";
    add({.figure = "floor: " + label + ": user+sys CPU",
         .key = "run:" + name + ":cpu",
         .floor_key = work ? "run:floor-libs:cpu" : "",
         .floor_label = work ? libs_floor : "",
         .budget = "-",
         .failed_key = "run:" + name + ":failed"});
    add({.figure = "floor: " + label + ": page faults",
         .key = "run:" + name + ":faults",
         .unit = Unit::kCount,
         .budget = "-"});
    add({.figure = "floor: " + label + ": peak RSS",
         .key = "run:" + name + ":rss",
         .unit = Unit::kKiB,
         .budget = "-"});
  }
  {
    const std::string figure = "self-test (bench preset): ";
    add(RunRow(figure, "selftest", kCpu, "floor-work", work_floor,
               {.ratio = 1.20, .budget = "<= 1.20x floor (stretch 1.10x)"}));
    add(RunRow(figure, "selftest",
               {"cpu", Unit::kNanos, "user+sys CPU, libs floor"}, "floor-libs",
               libs_floor));
    add(RunRow(figure, "selftest", kFaults, "floor-work", work_floor,
               {.ratio = 1.20, .budget = "<= 1.20x floor"}));
    add(RunRow(figure, "selftest", kRss, "floor-work", work_floor,
               {.ratio = 1.0, .budget = "<= 1.0x floor"}));
    add(RunRow(figure, "selftest", kWall, "floor-work", work_floor,
               {.abs = 540 * kMs, .budget = "<= 540 ms"}));
  }
  // A large device, one condition at a time, each beside the floor of the
  // run's required work reading the same fake files in the same runs.
  for (const auto& [name, what, cpu_limit, others] :
       {std::tuple<std::string, std::string, double, bool>{
            "netdev", "/proc/net/dev of 10,000 lines", 1.5, true},
        {"diskstats", "/proc/diskstats of 10,000 devices", 1.5, true},
        {"power", "64 power supplies", 1.3, false}}) {
    const std::string figure = "self-test, " + what + ": ";
    const std::string self = "selftest-" + name;
    const std::string floor = "floor-work-" + name;
    const std::string label = work_floor + ", same files";
    char budget[64];
    std::snprintf(budget, sizeof budget, "<= %.1fx floor", cpu_limit);
    add(RunRow(figure, self, kCpu, floor, label,
               {.ratio = cpu_limit, .budget = budget}));
    add(RunRow(
        figure, self, kFaults, floor, label,
        others ? Limit{.ratio = 1.20, .budget = "<= 1.20x floor"} : Limit{}));
    add(RunRow(
        figure, self, kRss, floor, label,
        others ? Limit{.ratio = 1.0, .budget = "<= 1.0x floor"} : Limit{}));
  }
  // Instructions per run (callgrind, one run each): the self-test's own code
  // is what it executes beyond the floor of the run's required work.
  add({.figure = "self-test: instructions per run",
       .key = "fig:instr-selftest",
       .unit = Unit::kCount,
       .floor_key = "fig:instr-floor-work",
       .floor_label = work_floor,
       .budget = "-"});
  add({.figure = "self-test: own instructions (minus the floor)",
       .key = "fig:instr-selftest",
       .unit = Unit::kCount,
       .abs_limit = 700000,
       .budget = "<= 700000",
       .minus_key = "fig:instr-floor-work"});
  add({.figure = "background threads, 500 ms idle: CPU",
       .key = "fig:idle-threads-cpu-ns",
       .abs_limit = 0,
       .budget = "0 (no polling)",
       .count_key = "fig:idle-threads",
       .count_unit = "threads"});
  add({.figure = "background threads, 500 ms idle: wake-ups",
       .key = "fig:idle-threads-wakeups",
       .unit = Unit::kCount,
       .abs_limit = 0,
       .budget = "0 (no polling)",
       .count_key = "fig:idle-threads",
       .count_unit = "threads"});
  // With the real ping in the lab's gateway namespace.
  add({.figure = "self-test with real ping: wall",
       .key = "run:selftest-ping:wall",
       .floor_key = "run:ping:wall",
       .floor_label = "2 x ping -c 5 -W 2",
       .floor_scale = 2,
       .budget = "-",
       .failed_key = "run:selftest-ping:failed"});
  // The WiFi path in the lab: the self-test with the lab's iw stand-in (link
  // and station dump) as the only tool, against the four tool runs of its
  // two snapshots alone.
  for (const Measure& m : {kCpu, kFaults, kWall}) {
    add(RunRow("self-test, WiFi path in the lab: ", "selftest-wifi", m,
               "iw-tools", "2 x (iw link + station dump)"));
  }
  // A routed device with 1, 100 and 1000 interfaces: the self-test against
  // the floor of its required work there (one address dump and single-link
  // requests for the interface table), in turn in the same runs.
  for (const std::string n : {"1", "100", "1000"}) {
    const std::string figure = "self-test, routed, " + n + " interface(s): ";
    const std::string self = "selftest-routed-" + n;
    const std::string floor = "floor-routed-" + n;
    const std::string label = "required work, " + n;
    add(RunRow(figure, self, kCpu, floor, label,
               {.ratio = 1.20, .budget = "<= 1.20x floor"}));
    add(RunRow(figure, self, kFaults, floor, label));
    add(RunRow(figure, self, kWall, floor, label,
               {.abs = 540 * kMs, .budget = "<= 540 ms"}));
  }
  // For comparison: the CPU time one scrape of Debian's node exporter takes
  // on the same devices, against one whole run of the self-test.
  for (const char* n : {"1", "1000"}) {
    add({.figure = std::string("node exporter, one scrape, ") + n +
                   " interface(s): CPU",
         .key = std::string("fig:scrape-") + n,
         .floor_key = std::string("run:selftest-routed-") + n + ":cpu",
         .floor_label = "one self-test run",
         .budget = "-"});
  }
  // Sizes.
  add({.figure = "native binary, stripped (bench preset)",
       .key = "fig:size-native",
       .unit = Unit::kBytes,
       .floor_key = "fig:size-native-floor",
       .floor_label = "trivial C++ + RE2 + c-ares",
       .budget = "-"});
  add({.figure = "static armhf binary, stripped",
       .key = "fig:size-armhf-static",
       .unit = Unit::kBytes,
       .floor_key = "fig:size-armhf-static-floor",
       .floor_label = "trivial C++ + RE2 + c-ares",
       .floor_offset = 250e3,
       .budget = "<= floor + 0.250 MB"});
  return r;
}

struct Cell {
  std::string figure, measured, budget, floor, ratio, verdict;
};

}  // namespace

int main(int argc, char** argv) {
  bool markdown = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--markdown") {
      markdown = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_table [--markdown] FILE...\n");
    return 2;
  }
  for (const std::string& f : files) {
    if (!LoadFile(f)) return 2;
  }

  std::vector<Cell> cells;
  bool all_ok = true;
  for (const Row& row : Rows()) {
    Cell c;
    c.figure = row.figure;
    if (!row.count_key.empty()) {
      if (auto n = Summary(row.count_key))
        c.figure +=
            " (" + Fmt(n->median, Unit::kCount) + " " + row.count_unit + ")";
    }
    c.budget = row.budget;
    std::optional<Stats> m = Summary(row.key);
    if (m && !row.minus_key.empty()) {
      std::optional<Stats> minus = Summary(row.minus_key);
      if (minus) {
        const double own = m->median - minus->median;
        m = Stats{.median = own, .min = own, .max = own, .n = 1};
      } else {
        m.reset();
      }
    }
    std::optional<Stats> fl =
        row.floor_key.empty() ? std::nullopt : Summary(row.floor_key);
    double floor_value = fl ? fl->median * row.floor_scale : 0;
    if (fl) c.floor = Fmt(floor_value, row.unit) + " (" + row.floor_label + ")";
    if (!m) {
      auto err = g_errors.find(row.key);
      c.measured =
          err != g_errors.end() ? "skipped: " + err->second : "not measured";
      c.verdict = "MISSING";
      all_ok = false;
      cells.push_back(c);
      continue;
    }
    const Stats measured = *m;
    c.measured = FmtMeasured(measured, row.unit);
    if (fl && floor_value > 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2fx", measured.median / floor_value);
      c.ratio = buf;
    }
    // The budget holds for the median; every run must also have succeeded.
    bool ok = true;
    bool judged = false;
    if (row.abs_limit) {
      judged = true;
      ok = ok && measured.median <= *row.abs_limit;
    }
    if (row.ratio_limit && fl) {
      judged = true;
      ok = ok && measured.median <= *row.ratio_limit * floor_value;
    }
    if (row.floor_offset && fl) {
      judged = true;
      ok = ok && measured.median <= floor_value + *row.floor_offset;
    }
    if (!row.failed_key.empty()) {
      if (auto f = Summary(row.failed_key); f && f->max > 0) {
        ok = false;
        judged = true;
        c.measured += " (a run failed)";
      }
    }
    c.verdict = !judged ? "info" : ok ? "ok" : "OVER";
    if (judged && !ok) all_ok = false;
    cells.push_back(c);
  }

  const char* headers[] = {"figure", "measured: median [min - max]",
                           "budget", "floor (same run)",
                           "ratio",  ""};
  auto fields = [](const Cell& c) {
    return std::vector<std::string>{c.figure, c.measured, c.budget,
                                    c.floor,  c.ratio,    c.verdict};
  };
  if (markdown) {
    std::printf(
        "| figure | measured: median [min - max] | budget | floor (same run) | "
        "ratio | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Cell& c : cells) {
      std::printf("|");
      for (const std::string& f : fields(c))
        std::printf(" %s |", f.empty() ? "-" : f.c_str());
      std::printf("\n");
    }
  } else {
    std::vector<size_t> width(6);
    for (size_t i = 0; i < 6; ++i) width[i] = std::string(headers[i]).size();
    for (const Cell& c : cells) {
      auto f = fields(c);
      for (size_t i = 0; i < 6; ++i) width[i] = std::max(width[i], f[i].size());
    }
    auto print = [&width](const std::vector<std::string>& f) {
      std::string line;
      for (size_t i = 0; i < f.size(); ++i) {
        line += f[i];
        if (i + 1 < f.size())
          line += std::string(width[i] - f[i].size() + 2, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::printf("%s\n", line.c_str());
    };
    print({headers, headers + 6});
    size_t total = 0;
    for (size_t w : width) total += w + 2;
    std::printf("%s\n", std::string(total - 2, '-').c_str());
    for (const Cell& c : cells) print(fields(c));
  }
  if (auto load = Summary("fig:loadavg")) {
    std::printf("%sload average during the run: %.1f to %.1f",
                markdown ? "\n" : "", load->min, load->max);
    if (auto cpus = Summary("fig:cpus"))
      std::printf(" on %.0f CPUs", cpus->median);
    std::printf("\n");
  }
  return all_ok ? 0 : 1;
}
