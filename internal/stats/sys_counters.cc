// The system CPU, disk and network readings and the process CPU percentage:
// each turns the kernel's cumulative counters into a figure for the time
// since the previous reading.
#include "internal/stats/sys_counters.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/stats/diskstats.h"
#include "internal/stats/net_dev.h"
#include "internal/stats/proc_pid_stat.h"
#include "internal/stats/proc_stat.h"

namespace lumor::stats {

namespace {

// A sample of /proc/stat that can serve as a base: one without the aggregate
// line (an empty read, a truncated file) is a failed reading, so that it
// does not replace a good base and cost the next reading too.
base::Result<CpuSample> readCPUSample(const base::Root& root) {
  auto sample = ReadProcStatCPU(root);
  if (sample && sample->empty())
    return base::Error::New("/proc/stat: no aggregate cpu line");
  return sample;
}

// Whole seconds plus the remaining nanoseconds / 1e9, so that long spans
// keep their sub-second precision.
double Seconds(std::chrono::steady_clock::duration d) {
  std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return static_cast<double>(ns / 1'000'000'000) +
         static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// (after - before) * scale / seconds, truncated to an unsigned rate.
//
// A counter that went backwards (a counter reset, a 32-bit kernel counter
// that wrapped, a device re-created under the same name) gives 0 for this
// reading rather than a meaningless huge figure; the next reading measures
// from the new value. No elapsed time also gives 0 instead of a division by
// zero, and a rate beyond the unsigned range saturates.
std::uint64_t Rate(std::uint64_t before, std::uint64_t after, double scale,
                   double seconds) {
  if (after < before || !(seconds > 0)) return 0;
  double r = static_cast<double>(after - before) * scale / seconds;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (!(r < kLimit)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

SystemCounters::SystemCounters(base::Root root, std::function<Timestamp()> now,
                               slog::Logger log)
    : root_(std::move(root)), now_(std::move(now)), log_(std::move(log)) {
  // getSysCPU's first previous sample, taken before start-up; a failure
  // leaves none, and the first getSysCPU then reports it.
  if (auto cpu = readCPUSample(root_)) lastCpuSample = std::move(*cpu);
}

double SystemCounters::getSysCPU(const base::Context&) {
  auto fail = [&](const base::Error& e) {
    log_.Warn("Error getting system CPU percent", {slog::Err(e)});
    return -1.0;
  };
  auto sample = readCPUSample(root_);
  if (!sample) return fail(sample.error());
  std::optional<CpuSample> previous = std::exchange(lastCpuSample, *sample);
  if (!previous) return fail(base::Error::New("no previous CPU sample"));
  auto values = CPUBusyPercent(*previous, *sample);
  if (!values) return fail(values.error());
  if (values->size() != 1) {
    log_.Warn(
        "CPU percent returned more values than expected",
        {slog::Int("num_values", static_cast<std::int64_t>(values->size())),
         slog::Float64s("expected_values", *values)});
    return -1;
  }
  return values->front();
}

base::Result<double> SystemCounters::primeSysCPU(
    const base::Context& ctx, std::chrono::nanoseconds window) {
  auto first = readCPUSample(root_);
  if (!first) return first.error();
  if (auto err = ctx.WaitFor(window)) return *err;
  auto second = readCPUSample(root_);
  if (!second) return second.error();
  auto values = CPUBusyPercent(*first, *second);
  if (!values) return values.error();
  if (values->size() != 1) {
    return base::Error::New("CPU reading gave " +
                            std::to_string(values->size()) + " values, want 1");
  }
  return values->front();
}

std::pair<std::uint64_t, std::uint64_t> SystemCounters::getSysDisk(
    const base::Context&) {
  Timestamp now = now_();
  // Read into the spare reading, so that the previous reading stays whole
  // when this one fails.
  DiskReading& reading = spareDiskReading;
  if (auto read = ReadDiskStats(root_, reading); !read) {
    log_.Warn("Unable to get Disk Stats", {slog::Err(read.error())});
    return {0, 0};
  }
  double seconds = Seconds(now.mono - lastDiskTime.mono);
  std::uint64_t read = 0, write = 0;
  // The kernel lists the devices in the same order each time: each is
  // matched with the device at its place in the previous reading, and only
  // when that one has another name (a device came or went) by a look-up in
  // an index of the previous names, made once for the reading.
  const DiskReading& old = lastDiskCounters;
  DiskReading::Iterator at = old.begin();
  std::optional<std::unordered_map<std::string_view, DiskCounters>> index;
  for (const DiskReading::Device d : reading) {
    std::optional<DiskCounters> before;
    // The device at this place, decoded once.
    const std::optional<DiskReading::Device> here =
        at != old.end() ? std::optional(*at) : std::nullopt;
    if (here && here->name == d.name) {
      before = here->counters;
    } else {
      if (!index) {
        index.emplace();
        index->reserve(old.size());
        // A name listed twice is found at its last place.
        for (const DiskReading::Device o : old) (*index)[o.name] = o.counters;
      }
      if (auto it = index->find(d.name); it != index->end())
        before = it->second;
    }
    if (at != old.end()) ++at;
    if (!before) continue;
    read += Rate(before->read_bytes, d.counters.read_bytes, 1, seconds);
    write += Rate(before->write_bytes, d.counters.write_bytes, 1, seconds);
  }
  index.reset();  // views into the previous reading's names
  std::swap(lastDiskCounters, spareDiskReading);
  lastDiskTime = now;
  return {read, write};
}

std::pair<std::uint64_t, std::uint64_t> SystemCounters::getSysNetWithContext(
    const base::Context&, const std::string& iface) {
  Timestamp now = now_();
  // Only the default interface, as named at this moment, is kept; the
  // others are read and checked, not stored.
  auto reading = ReadNetDevInterface(root_, iface);
  if (!reading) {
    log_.Warn("Unable to get Net Stats", {slog::Err(reading.error())});
    return {0, 0};
  }
  double seconds = Seconds(now.mono - lastNetTime.mono);
  std::uint64_t recv = 0, sent = 0;
  if (*reading && lastNetCounters && lastNetCounters->first == iface) {
    const NetCounters& old = lastNetCounters->second;
    recv = Rate(old.bytes_recv, (*reading)->bytes_recv, 8, seconds);
    sent = Rate(old.bytes_sent, (*reading)->bytes_sent, 8, seconds);
  }
  lastNetCounters.reset();
  if (*reading) lastNetCounters.emplace(iface, **reading);
  lastNetTime = now;
  return {recv, sent};
}

base::Result<void> SystemCounters::newProcessHandle(int pid) {
  // The process is there when its stat file is: one stat(2), where reading
  // the file would open and read it for nothing (the first sample reads it).
  std::string path = root_.Path("/proc/" + std::to_string(pid) + "/stat");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return base::Error::FromErrno(errno, "stat " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    return base::Error::New(path + " is not a regular file");
  }
  selfProcess = ProcessHandle{pid, std::nullopt};
  return {};
}

base::Result<double> SystemCounters::processCpuPercent(
    const base::Context& ctx, std::chrono::nanoseconds interval) {
  if (!selfProcess) return base::Error::New("no process handle");
  ProcessHandle& h = *selfProcess;
  auto sample = [&]() -> base::Result<std::pair<ProcessCpu, Timestamp>> {
    auto cpu = ReadProcPidStat(root_, h.pid);
    if (!cpu) return cpu.error();
    return std::pair{*cpu, now_()};
  };

  auto current = sample();
  if (!current) return current.error();
  if (interval > std::chrono::nanoseconds::zero()) {
    h.base = *current;
    if (auto err = ctx.WaitFor(interval)) return *err;
    current = sample();
    if (!current) return current.error();
  } else if (!h.base) {
    h.base = *current;
    return 0.0;
  }

  const auto& [cpu0, t0] = *h.base;
  const auto& [cpu1, t1] = *current;
  // Elapsed time on the monotonic clock, so a step of the wall clock cannot
  // distort the share.
  double elapsed = Seconds(t1.mono - t0.mono);
  double used = cpu1.Total() - cpu0.Total();
  double pct = 0;
  // The process's own CPU time never falls; should it appear to (a reused
  // pid under a test root), the share is 0 rather than negative.
  if (elapsed > 0 && used > 0) pct = 100 * used / elapsed;
  h.base = *current;
  return pct;
}

}  // namespace lumor::stats
