// The current-record protocol, package start-up and the snapshot procedure.
#include <re2/re2.h>
#include <unistd.h>

#include "internal/stats/package.h"
#include "internal/stats/proc_stat.h"
#include "logging/logging.h"

namespace lumor::stats {

namespace {

std::unique_ptr<Package>& TheInstance() {
  static auto* p = new std::unique_ptr<Package>();
  return *p;
}

// The ping summary patterns: the loss figure, and the average of the reply
// times in both the iputils ("rtt min/avg/max/mdev") and the BusyBox
// ("round-trip min/avg/max") forms.
constexpr const char* kLossPattern = R"((\d+(?:\.\d+)?)% packet loss)";
constexpr const char* kReplyTimePattern =
    R"((?:round-trip|rtt)\s+min/avg/max(?:/(?:mdev|stddev))?\s*=\s*[\d.]+/([\d.]+)/)";

}  // namespace

Package::Package(Options options)
    : opts(std::move(options)),
      log(opts.logger),
      lossPattern(std::make_unique<re2::RE2>(kLossPattern)),
      replyTimePattern(std::make_unique<re2::RE2>(kReplyTimePattern)) {
  if (opts.pid == 0) opts.pid = static_cast<int>(::getpid());
  startTime = Timestamp::Now();
  currentStats = std::make_unique<Stats>();
  currentStats->Created = Timestamp::Now();
  // getSysCPU's first previous sample, taken before start-up; a failure
  // leaves none, and the first getSysCPU then reports it.
  if (auto cpu = ReadProcStatCPU(opts.root)) lastCpuSample = std::move(*cpu);
}

Package::~Package() {
  {
    std::lock_guard lock(queueMu);
    queueClosed = true;
  }
  queueNotEmpty.notify_all();
  queueNotFull.notify_all();
  if (sampler.joinable()) sampler.join();
}

void Package::Start() {
  // The sampler thread, under the last-resort handler.
  sampler = base::Thread(base::kSmallStack,
                         [this] { logging::RunTask([this] { newStatsLoop(); }); });

  // A handle on our own process, primed over 10 ms so that the first
  // snapshot measures from the end of that window.
  if (auto handle = newProcessHandle(opts.pid)) {
    selfProcess = std::move(*handle);
    if (auto r = processCpuPercent(base::Context::Background(), std::chrono::milliseconds(10)); !r) {
      log.Warn("Error getting process CPU percent", {slog::Err(r.error())});
    }
  } else {
    log.Warn("Unable to create process handle for pid",
             {slog::Int("pid", opts.pid), slog::Err(handle.error())});
  }
  // System CPU over 10 ms, leaving getSysCPU's own base untouched.
  if (auto r = primeSysCPU(base::Context::Background(), std::chrono::milliseconds(10)); !r) {
    log.Warn("Error getting system CPU percent", {slog::Err(r.error())});
  }
  // First disk and network readings; defaultInterface is still empty, so the
  // network reading keeps no interface.
  (void)getSysDisk(base::Context::Background());
  (void)getSysNetWithContext(base::Context::Background());

  if (auto iface = opts.default_interface()) {
    defaultInterface = iface->name;
  } else {
    log.Warn("Unable to get default gateway interface", {slog::Err(iface.error())});
  }
  log.Info("Default interface: " + defaultInterface);
}

Stats Package::GetStatsWithContext(const base::Context& ctx) {
  // 1. Swap the current record for a fresh one; nothing else under the lock.
  auto fresh = std::make_unique<Stats>();
  fresh->Created = Timestamp::Now();
  std::unique_ptr<Stats> closed;
  {
    std::unique_lock lock(statsLock);
    closed = std::move(currentStats);
    currentStats = std::move(fresh);
  }
  Stats& s = *closed;

  // 2. Duration of the closed period.
  s.Duration = std::chrono::steady_clock::now() - s.Created.mono;
  // 3. A forced heap collection has nothing to do here: the C++ heap frees
  //    memory when objects die, so the figures read next are already live.
  // 4. Uptime.
  s.ProcUptime = std::chrono::steady_clock::now() - startTime.mono;
  // 5. Run-time figures.
  s.ProcGoroutines = getCountGoroutines();
  s.ProcObjects = getCountObjects();
  s.ProcMemUsed = getRuntimeMemoryMetric();
  // 6. Process CPU since the previous reading.
  if (selfProcess) {
    if (auto pct = processCpuPercent(ctx, std::chrono::nanoseconds(0))) {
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
  s.SysCPU = getSysCPU(ctx);
  std::tie(s.SysDiskRead, s.SysDiskWrite) = getSysDisk(ctx);
  std::tie(s.SysNetRecv, s.SysNetSent) = getSysNetWithContext(ctx);
  // 10. Memory totals; a failed reading leaves both at 0 silently.
  if (auto mem = readMemory(ctx)) {
    s.SysMemTotal = mem->total;
    s.SysMemUsed = mem->used;
  }
  // 11. Refresh the default interface; keep the old name when the lookup fails.
  if (auto iface = opts.default_interface()) defaultInterface = iface->name;
  // 12. Connection, LAN and power under one 30-second deadline.
  {
    base::ScopedContext deadline(ctx, opts.collect_deadline);
    s.Connection = getConnectionInfo(deadline, defaultInterface);
    s.LAN = collectLANDiagnostics(deadline, defaultInterface, &*s.Connection);
    s.Power = getPowerInfo(deadline);
  }
  return std::move(s);
}

Package* Instance() { return TheInstance().get(); }

void Start(Options options) {
  TheInstance() = std::make_unique<Package>(std::move(options));
  TheInstance()->Start();
}

Stats GetStatsWithContext(const base::Context& ctx) { return Instance()->GetStatsWithContext(ctx); }

void PostNewStats(const NewStats& msg) { Instance()->Post(msg); }

}  // namespace lumor::stats
