// The statistics package: one open Stats record that the sampler adds agent
// traffic to, snapshots that close and complete it, and the export of a
// closed record as an artifact map.
//
//   stats::Start(options);                       // once, at start-up
//   stats::Stats s = stats::GetStatsWithContext(ctx);
//   base::ArtifactMap m = stats::ExportArtifacts(s);
#ifndef LUMOR_INTERNAL_STATS_STATS_H_
#define LUMOR_INTERNAL_STATS_STATS_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/stats/dns.h"
#include "internal/stats/records.h"
#include "internal/stats/tcp_probe.h"
#include "internal/utils/exec.h"
#include "internal/utils/interfaces.h"
#include "pkg/base/context.h"
#include "pkg/base/fs.h"
#include "pkg/base/value.h"
#include "pkg/slog/slog.h"

namespace lumor::stats {

class RuntimeMetricsReader;

// What the package works with. The defaults are the real system; tests point
// them at fixtures and fakes.
struct Options {
  // The statistics logger (the default logger with "service" = "stats").
  slog::Logger logger{slog::DiscardHandler()};
  // Root under which /proc, /sys and /etc are read.
  base::Root root{"/"};
  // Runs iw, iwconfig, ping, powerprofilesctl and tuned-adm.
  utils::CommandRunner run = utils::ExecuteCmd;
  // Finds the default-route interface.
  std::function<base::Result<utils::Interface>()> default_interface = [] {
    return utils::GetDefaultGatewayInterface();
  };
  // Looks an interface up by name in the system's interface table.
  std::function<base::Result<utils::Interface>(std::string_view)> interface_by_name =
      utils::InterfaceByName;
  // The process whose CPU time is measured (0 = this process).
  int pid = 0;
  // The TCP probe of the gateway when ping gets no reply: (ms, reached).
  std::function<std::pair<double, bool>(const std::string&)> tcp_probe =
      tcpProbeGateway;
  // One DNS lookup of a host through one resolver (ctx, resolver, host).
  std::function<base::Result<std::vector<std::string>>(
      const base::Context&, const std::string&, const std::string&)>
      resolve = customResolve;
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
  std::function<void(std::string_view)> progress;
};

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

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_STATS_H_
