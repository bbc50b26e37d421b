// The statistics package: one open Stats record that the sampler adds agent
// traffic to, snapshots that close and complete it, and the export of a
// closed record as an artifact map.
//
//   stats::Start(options);                       // once, at start-up
//   stats::Stats s = stats::GetStatsWithContext(ctx);
//   base::ArtifactMap m = stats::ExportArtifacts(s);
//   stats::AddMapAdditions(s, m);                // the descriptive keys
#ifndef LUMOR_INTERNAL_STATS_STATS_H_
#define LUMOR_INTERNAL_STATS_STATS_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/stats/records.h"
#include "internal/utils/exec.h"
#include "internal/utils/interfaces.h"
#include "pkg/base/context.h"
#include "pkg/base/fs.h"
#include "pkg/base/value.h"
#include "pkg/slog/slog.h"

namespace lumor::stats {

class RuntimeMetricsReader;

// The seams of the package and its collectors, by what they do.
// One interface of the system's table by name: nullopt when there is none,
// the system's error when the table cannot be asked.
using InterfaceLookup =
    std::function<base::Result<std::optional<utils::Interface>>(
        std::string_view)>;
using TcpProbe = std::function<std::pair<double, bool>(const std::string&)>;
using Resolver = std::function<base::Result<std::vector<std::string>>(
    const base::Context&, const std::string&, const std::string&)>;
using Progress = std::function<void(std::string_view)>;

// The inert defaults of Options and of the collectors' dependencies: a root
// that does not exist, and seams that reach nothing and say so.
inline constexpr const char* kNoRoot = "/nonexistent/stats-root";
utils::CmdResult noCommands(const base::Context& ctx, const std::string& name,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& env);
base::Result<utils::Interface> noDefaultInterface();
base::Result<std::optional<utils::Interface>> noInterfaceByName(
    std::string_view name);
// Never reaches the gateway: (0, false).
std::pair<double, bool> noTcpProbe(const std::string& address);
base::Result<std::vector<std::string>> noResolver(const base::Context& ctx,
                                                  const std::string& resolver,
                                                  const std::string& host);

// What the package works with. The defaults reach nothing of the machine:
// no files (the root does not exist), no commands, no interface table, no
// network. LiveOptions() gives the real ones; tests point each seam at
// fixtures and fakes. The package hands each collector only the seams it
// uses (ConnectionDeps, LANDeps, LocalConditionsDeps, PowerDeps).
struct Options {
  // The statistics logger (the default logger with "service" = "stats").
  slog::Logger logger{slog::DiscardHandler()};
  // Root under which /proc, /sys and /etc are read.
  base::Root root{kNoRoot};
  // Runs iw, iwconfig, ping, powerprofilesctl and tuned-adm.
  utils::CommandRunner run = noCommands;
  // Finds the default-route interface.
  std::function<base::Result<utils::Interface>()> default_interface =
      noDefaultInterface;
  // Looks an interface up by name in the system's interface table.
  InterfaceLookup interface_by_name = noInterfaceByName;
  // The process whose CPU time is measured (0 = this process).
  int pid = 0;
  // The TCP probe of the gateway when ping gets no reply: (ms, reached).
  TcpProbe tcp_probe = noTcpProbe;
  // One DNS lookup of a host through one resolver (ctx, resolver, host).
  Resolver resolve = noResolver;
  // The clock of the disk and network rates and the process CPU samples.
  std::function<Timestamp()> now = Timestamp::Now;
  // The run-time metrics reader (live tasks, heap objects, memory classes);
  // null means this process's own, reading /proc/self under `root`.
  std::shared_ptr<const RuntimeMetricsReader> runtime_metrics;
  // The one deadline under which a snapshot collects the connection, LAN and
  // power details, every tool they run included. Tests shorten it.
  std::chrono::nanoseconds collect_deadline = std::chrono::seconds(30);
  // Told at the start of each slow step (a tool run, the gateway ping and TCP
  // probe, the DNS lookup) what it is about to do; empty: not told.
  Progress progress;
};

// The options of the real machine: root "/", the real command runner,
// interface table, TCP probe and resolver. Only the command's entry points
// (and the benchmarks that measure the real thing) use them.
Options LiveOptions();

// Package start-up; runs once, before any snapshot. Never fails: failures
// are logged and start-up goes on.
void Start(Options options);

// Closes the current record, puts a fresh one in its place and returns the
// closed record completed with everything measured at snapshot time. Never
// fails. Snapshots must not overlap.
Stats GetStatsWithContext(const base::Context& ctx);

// Posts one agent-traffic message to the sampler; waits while 1024 are
// pending.
void PostNewStats(const NewStats& msg);

// The closed record as an artifact map.
base::ArtifactMap ExportArtifacts(const Stats& s);
// The WiFi signal and rate keys of a connection record (empty for none).
std::map<std::string, Word> ExportArtifacts(const ConnectionInfo* c);
// The numeric LAN keys (empty for none).
base::ArtifactMap ExportArtifacts(const LANDiagnostics* lan);

// Completes an exported map with the descriptive keys the export leaves out
// (power source, profile and charging state; connection type and interface;
// SSID, BSSID, channel and noise; wired speed, duplex and MTU; gateway
// address and MAC; resolver and interface state), each when its sub-record
// is present, even when zero or empty. None of them is an export key, so
// nothing is overwritten.
void AddMapAdditions(const Stats& s, base::ArtifactMap& m);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_STATS_H_
