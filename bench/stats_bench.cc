// The statistics package's share of one snapshot, against the machine's floor.
//
//   BM_KernelReadFloor     opens, reads to the end and closes the files that
//                          one snapshot reads (and lists the power-supply
//                          directory), nothing else: the floor.
//   BM_SnapshotFileWork    the package's readers and parsers of those same
//                          files, in snapshot order.
//   BM_GetStatsWithContext one whole snapshot with no child process: the
//                          tools fail as if absent, except ping, which
//                          answers with a real output. Touches the network
//                          (interface table, a UDP socket, a DNS lookup), so
//                          it runs only inside a network namespace of its
//                          own (bench/run.sh runs it on the lab's wired
//                          device, scripts/lab.sh: eth0 holding the default
//                          route to the lab's gateway, and names the
//                          namespace it started from in BENCH_HOST_NETNS).
//   BM_ParsePingOutput, BM_ParseIw*: the output parsers on real outputs,
//                          beside a floor that reads the same bytes once.
//
// BENCH_IFACE names the interface whose sysfs files are read (default: the
// first one under /sys/class/net other than lo); BENCH_TESTDATA the folder of
// the tool outputs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/stats/iw_parse.h"
#include "internal/stats/meminfo.h"
#include "internal/stats/package.h"

namespace lumor::stats {
namespace {

std::string Env(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string BenchInterface() {
  std::string chosen = Env("BENCH_IFACE", "");
  if (!chosen.empty()) return chosen;
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/sys/class/net")) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "lo") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? "eth0" : names.front();
}

std::string ReadTestdata(const std::string& name) {
  std::string path = Env("BENCH_TESTDATA", BENCH_TESTDATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "stats_bench: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True inside a network namespace made for the benchmark: run.sh passes the
// namespace it started from in BENCH_HOST_NETNS, and this one must differ
// from it (and from process 1's, where that can be read).
bool InOwnNetworkNamespace() {
  const std::string host = Env("BENCH_HOST_NETNS", "");
  char self[64] = {}, init[64] = {};
  if (host.empty() ||
      ::readlink("/proc/self/ns/net", self, sizeof self - 1) < 0)
    return false;
  if (::readlink("/proc/1/ns/net", init, sizeof init - 1) >= 0 &&
      std::string(self) == init) {
    return false;
  }
  return std::string(self) != host;
}

// ---- The floor
// ---------------------------------------------------------------

// Opens, reads to the end and closes `path`; the bytes are only counted.
size_t ReadOnly(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  ::close(fd);
  return total;
}

// The same files a snapshot's readers open, found the way they find them:
// the per-interface link files, and the power supplies' attribute files that
// the supply's type calls for.
size_t KernelReadFloor(const std::string& iface) {
  static const char* const kFixed[] = {
      "/proc/self/stat",
      "/proc/self/status",
      "/proc/stat",
      "/proc/diskstats",
      "/proc/net/dev",
      "/proc/meminfo",
      "/proc/net/route",
      "/proc/net/arp",
      "/etc/resolv.conf",
      "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor",
  };
  size_t total = 0;
  for (const char* p : kFixed) total += ReadOnly(p);

  const std::string net = "/sys/class/net/" + iface + "/";
  struct stat st;
  total += ::stat((net + "wireless").c_str(), &st) == 0 ? 1 : 0;
  total += ReadOnly((net + "speed").c_str());
  total += ReadOnly((net + "duplex").c_str());

  if (DIR* d = ::opendir("/sys/class/power_supply")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string dir =
          std::string("/sys/class/power_supply/") + e->d_name + "/";
      char type[32] = {};
      int fd = ::open((dir + "type").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = ::read(fd, type, sizeof type - 1);
      ::close(fd);
      if (n > 0 && std::string_view(type, 5) == "Mains") {
        total += ReadOnly((dir + "online").c_str());
      } else if (n > 0 && std::string_view(type, 7) == "Battery") {
        total += ReadOnly((dir + "capacity").c_str());
        total += ReadOnly((dir + "status").c_str());
      }
    }
    ::closedir(d);
  }
  return total;
}

void BM_KernelReadFloor(benchmark::State& state) {
  const std::string iface = BenchInterface();
  for (auto _ : state) benchmark::DoNotOptimize(KernelReadFloor(iface));
  state.SetLabel(iface);
}
BENCHMARK(BM_KernelReadFloor);

// ---- The package
// -------------------------------------------------------------

// Stand-ins for the external tools that start no process: every tool is
// missing, except ping, which prints `ping_output`.
utils::CommandRunner NoChildRunner(std::string ping_output) {
  return [ping_output](const base::Context&, const std::string& name,
                       const std::vector<std::string>&,
                       const std::vector<std::string>&) {
    utils::CmdResult r;
    if (name == "ping") {
      r.output = ping_output;
      r.exit_code = 0;
      return r;
    }
    r.error = base::Error::FromErrno(
        ENOENT, "exec: \"" + name + "\": executable file not found in $PATH");
    return r;
  };
}

Options FileWorkOptions(const std::string& iface) {
  Options o;
  o.root = base::Root("/");
  o.run = NoChildRunner(ReadTestdata("ping_iputils.txt"));
  o.default_interface = [iface]() -> base::Result<utils::Interface> {
    utils::Interface i;
    i.name = iface;
    i.mtu = 1500;
    i.flags = utils::kFlagUp;
    return i;
  };
  o.interface_by_name = [iface](std::string_view name)
      -> base::Result<std::optional<utils::Interface>> {
    if (name != iface) return std::optional<utils::Interface>();
    utils::Interface i;
    i.name = iface;
    i.mtu = 1500;
    i.flags = utils::kFlagUp;
    return std::optional<utils::Interface>(i);
  };
  return o;
}

// The readers and parsers of the files above, as one snapshot calls them.
void BM_SnapshotFileWork(benchmark::State& state) {
  const std::string iface = BenchInterface();
  const Options o = FileWorkOptions(iface);
  SystemCounters counters(o.root, o.now, o.logger);
  RuntimeMetrics runtime(NewProcessRuntimeMetrics(o.root), o.logger);
  const ConnectionCollector connection(connectionDeps(o));
  const LANCollector lan(lanDeps(o));
  const LocalConditionsCollector local(localConditionsDeps(o));
  const PowerCollector power(powerDeps(o));
  const base::Context ctx = base::Context::Background();
  // The bases that start-up would leave.
  (void)counters.processCpuPercent(ctx, std::chrono::nanoseconds(0));
  (void)counters.getSysCPU(ctx);
  (void)counters.getSysDisk(ctx);
  (void)counters.getSysNetWithContext(ctx, iface);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        counters.processCpuPercent(ctx, std::chrono::nanoseconds(0)));
    benchmark::DoNotOptimize(counters.getSysCPU(ctx));
    benchmark::DoNotOptimize(counters.getSysDisk(ctx));
    benchmark::DoNotOptimize(counters.getSysNetWithContext(ctx, iface));
    benchmark::DoNotOptimize(ReadMeminfo(o.root));
    benchmark::DoNotOptimize(runtime.getCountGoroutines());
    benchmark::DoNotOptimize(runtime.getCountObjects());
    benchmark::DoNotOptimize(runtime.getRuntimeMemoryMetric());
    benchmark::DoNotOptimize(connection.getConnectionInfo(ctx, iface));
    benchmark::DoNotOptimize(lan.getGatewayAddressAndMAC(ctx));
    benchmark::DoNotOptimize(local.getDNSResolver(ctx));
    benchmark::DoNotOptimize(power.getPowerInfo(ctx));
  }
  state.SetLabel(iface);
}
BENCHMARK(BM_SnapshotFileWork);

void BM_GetStatsWithContext(benchmark::State& state) {
  if (!InOwnNetworkNamespace()) {
    state.SkipWithError(
        "needs a network namespace of its own (bench/run.sh makes one)");
    return;
  }
  Options o = LiveOptions();
  o.run = NoChildRunner(ReadTestdata("ping_iputils.txt"));
  Package p(std::move(o));
  p.Start();
  const base::Context ctx = base::Context::Background();
  (void)p.GetStatsWithContext(ctx);
  for (auto _ : state) benchmark::DoNotOptimize(p.GetStatsWithContext(ctx));
  state.SetLabel(p.DefaultInterface().empty() ? "no default interface"
                                              : p.DefaultInterface());
}
BENCHMARK(BM_GetStatsWithContext);

// ---- Parsers
// -----------------------------------------------------------------

// Reads every byte of `text` once: what any parser of it pays at least.
void BM_ScanFloor(benchmark::State& state, const char* file) {
  const std::string text = ReadTestdata(file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ScanFloor, ping, "ping_iputils.txt");
BENCHMARK_CAPTURE(BM_ScanFloor, iw_link, "iw_link.txt");
BENCHMARK_CAPTURE(BM_ScanFloor, iwconfig, "iwconfig.txt");
BENCHMARK_CAPTURE(BM_ScanFloor, iw_station, "iw_station_dump.txt");

void BM_ParsePingOutput(benchmark::State& state) {
  const std::string text = ReadTestdata("ping_iputils.txt");
  for (auto _ : state) benchmark::DoNotOptimize(parsePingOutput(text));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePingOutput);

using IwParser = void (*)(std::string_view, WiFiDetails&);

void BM_ParseIw(benchmark::State& state, IwParser parse, const char* file) {
  const std::string text = ReadTestdata(file);
  for (auto _ : state) {
    WiFiDetails d;
    parse(text, d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ParseIw, iw_link, &parseIwLink, "iw_link.txt");
BENCHMARK_CAPTURE(BM_ParseIw, iwconfig, &parseIwconfig, "iwconfig.txt");
BENCHMARK_CAPTURE(BM_ParseIw, iw_station, &parseIwStation,
                  "iw_station_dump.txt");

}  // namespace
}  // namespace lumor::stats
