// The system counters and rates measured between snapshots: the system CPU
// busy share, the disk and network rates and the process CPU percentage,
// each with the previous reading it measures from.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_SYS_COUNTERS_H_
#define LUMOR_INTERNAL_STATS_SYS_COUNTERS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/stats/diskstats.h"
#include "internal/stats/records.h"
#include "internal/stats/sysstat.h"
#include "pkg/base/context.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"
#include "pkg/slog/slog.h"

namespace lumor::stats {

// Not locked: the readings must not be taken by two threads at once.
class SystemCounters {
 public:
  // Takes getSysCPU's first previous sample from /proc/stat under `root`
  // (none when it cannot be read; the first getSysCPU then reports that).
  SystemCounters(base::Root root, std::function<Timestamp()> now,
                 slog::Logger log);

  // Busy percentage 0..100 since the previous call, -1 (logged) on failure.
  double getSysCPU(const base::Context& ctx);
  // The busy percentage over a blocking window, from two samples of its own
  // (getSysCPU's previous sample is left alone).
  base::Result<double> primeSysCPU(const base::Context& ctx,
                                   std::chrono::nanoseconds window);
  // (read, write) bytes per second since the previous successful call.
  std::pair<std::uint64_t, std::uint64_t> getSysDisk(const base::Context& ctx);
  // (received, sent) bits per second of interface `iface` since the previous
  // successful call.
  std::pair<std::uint64_t, std::uint64_t> getSysNetWithContext(
      const base::Context& ctx, const std::string& iface);

  // Makes the handle on process `pid` (selfProcess); fails when its stat
  // file is not there (or not a regular file), and then leaves none. The
  // file is not read here: the first sample reads it.
  base::Result<void> newProcessHandle(int pid);
  bool hasProcessHandle() const { return selfProcess.has_value(); }
  // Whether the handle has a base sample to measure the next reading from.
  bool processHasBase() const { return selfProcess && selfProcess->base; }
  // The process CPU percentage since the previous reading (interval 0), or
  // over a blocking window.
  base::Result<double> processCpuPercent(const base::Context& ctx,
                                         std::chrono::nanoseconds interval);

  // How many devices and interfaces the previous readings hold.
  std::size_t diskDevicesKept() const { return lastDiskCounters.size(); }
  std::size_t netInterfacesKept() const { return lastNetCounters ? 1 : 0; }

 private:
  struct ProcessHandle {
    int pid = 0;
    std::optional<std::pair<ProcessCpu, Timestamp>> base;
  };

  base::Root root_;
  std::function<Timestamp()> now_;
  slog::Logger log_;

  std::optional<std::vector<CpuTimes>> lastCpuSample;
  DiskReading lastDiskCounters;
  DiskReading spareDiskReading;  // the next reading is read into it
  Timestamp lastDiskTime{};
  // The default interface's previous counters, under its name then.
  std::optional<std::pair<std::string, NetCounters>> lastNetCounters;
  Timestamp lastNetTime{};
  std::optional<ProcessHandle> selfProcess;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_SYS_COUNTERS_H_
