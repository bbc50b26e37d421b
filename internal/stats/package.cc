// The statistics package: its concerns made from the options, the start-up
// and the snapshot procedure (the order of their steps, each step measured by
// its own concern), and the instance of the process.
#include "internal/stats/package.h"

#include <unistd.h>

#include "internal/stats/meminfo.h"

namespace lumor::stats {

namespace {

std::unique_ptr<Package>& TheInstance() {
  static auto* p = new std::unique_ptr<Package>();
  return *p;
}

}  // namespace

ConnectionDeps connectionDeps(const Options& o) {
  return {.root = o.root,
          .run = o.run,
          .interface_by_name = o.interface_by_name,
          .logger = o.logger,
          .progress = o.progress};
}

LocalConditionsDeps localConditionsDeps(const Options& o) {
  return {.root = o.root,
          .interface_by_name = o.interface_by_name,
          .resolve = o.resolve,
          .logger = o.logger,
          .progress = o.progress};
}

LANDeps lanDeps(const Options& o) {
  return {.root = o.root,
          .run = o.run,
          .tcp_probe = o.tcp_probe,
          .logger = o.logger,
          .progress = o.progress,
          .local = localConditionsDeps(o)};
}

PowerDeps powerDeps(const Options& o) {
  return {.root = o.root, .run = o.run, .progress = o.progress};
}

Package::Package(Options options)
    : opts(std::move(options)),
      log(opts.logger),
      startTime(Timestamp::Now()),
      counters_(opts.root, opts.now, log),
      runtime_(opts.runtime_metrics ? opts.runtime_metrics
                                    : NewProcessRuntimeMetrics(opts.root),
               log),
      connection_(connectionDeps(opts)),
      lan_(lanDeps(opts)),
      power_(powerDeps(opts)) {
  if (opts.pid == 0) opts.pid = static_cast<int>(::getpid());
}

Package::~Package() = default;

void Package::Start() {
  sampler_.start();

  // A handle on our own process, primed over 10 ms so that the first
  // snapshot measures from the end of that window.
  if (auto handle = counters_.newProcessHandle(opts.pid)) {
    if (auto r = counters_.processCpuPercent(base::Context::Background(),
                                             std::chrono::milliseconds(10));
        !r) {
      log.Warn("Error getting process CPU percent", {slog::Err(r.error())});
    }
  } else {
    log.Warn("Unable to create process handle for pid",
             {slog::Int("pid", opts.pid), slog::Err(handle.error())});
  }
  // System CPU over 10 ms, leaving getSysCPU's own base untouched.
  if (auto r = counters_.primeSysCPU(base::Context::Background(),
                                     std::chrono::milliseconds(10));
      !r) {
    log.Warn("Error getting system CPU percent", {slog::Err(r.error())});
  }
  // First disk and network readings; defaultInterface is still empty, so the
  // network reading keeps no interface.
  (void)counters_.getSysDisk(base::Context::Background());
  (void)getSysNetWithContext(base::Context::Background());

  if (auto iface = opts.default_interface()) {
    defaultInterface = iface->name;
  } else {
    log.Warn("Unable to get default gateway interface",
             {slog::Err(iface.error())});
  }
  log.Info("Default interface: " + defaultInterface);
}

Stats Package::GetStatsWithContext(const base::Context& ctx) {
  // 1. Swap the current record for a fresh one; nothing else under the lock.
  std::unique_ptr<Stats> closed = sampler_.swapCurrent();
  Stats& s = *closed;

  // 2. Duration of the closed period.
  s.Duration = std::chrono::steady_clock::now() - s.Created.mono;
  // 3. A forced heap collection has nothing to do here: the C++ heap frees
  //    memory when objects die, so the figures read next are already live.
  // 4. Uptime.
  s.ProcUptime = std::chrono::steady_clock::now() - startTime.mono;
  // 5. Run-time figures, from one reading of /proc/self/status.
  {
    RuntimeMetrics::OneReading one(runtime_);
    s.ProcGoroutines = runtime_.getCountGoroutines();
    s.ProcObjects = runtime_.getCountObjects();
    s.ProcMemUsed = runtime_.getRuntimeMemoryMetric();
  }
  // 6. Process CPU since the previous reading.
  if (counters_.hasProcessHandle()) {
    if (auto pct =
            counters_.processCpuPercent(ctx, std::chrono::nanoseconds(0))) {
      s.ProcCPU = *pct;
    } else {
      s.ProcCPU = -1;
      log.Warn("Error getting process CPU percent", {slog::Err(pct.error())});
    }
  } else {
    // No process handle could be made at start-up: mark the reading failed.
    s.ProcCPU = -1;
  }
  // 7-9. System CPU, disk and network rates.
  s.SysCPU = counters_.getSysCPU(ctx);
  std::tie(s.SysDiskRead, s.SysDiskWrite) = counters_.getSysDisk(ctx);
  std::tie(s.SysNetRecv, s.SysNetSent) = getSysNetWithContext(ctx);
  // 10. Memory totals; a failed reading leaves both at 0 silently.
  if (auto mem = ReadMeminfo(opts.root)) {
    s.SysMemTotal = mem->total;
    s.SysMemUsed = mem->used;
  }
  // 11. Refresh the default interface; keep the old name when the lookup fails.
  if (auto iface = opts.default_interface()) defaultInterface = iface->name;
  // 12. Connection, LAN and power under one 30-second deadline.
  {
    base::ScopedContext deadline(ctx, opts.collect_deadline);
    s.Connection = connection_.getConnectionInfo(deadline, defaultInterface);
    s.LAN =
        lan_.collectLANDiagnostics(deadline, defaultInterface, &*s.Connection);
    s.Power = power_.getPowerInfo(deadline);
  }
  return std::move(s);
}

Package* Instance() { return TheInstance().get(); }

void Start(Options options) {
  TheInstance() = std::make_unique<Package>(std::move(options));
  TheInstance()->Start();
}

Stats GetStatsWithContext(const base::Context& ctx) {
  return Instance()->GetStatsWithContext(ctx);
}

void PostNewStats(const NewStats& msg) { Instance()->Post(msg); }

}  // namespace lumor::stats
