// The statistics package: start-up, the snapshot's order of steps, and the
// state that belongs to neither concern (the start time, the default
// interface), all in package.cc. Each measurement is its own class with its
// own state:
//
//   Sampler              the current record and the agent traffic
//                        (sampler.h)
//   SystemCounters       system CPU, disk, network, process CPU
//                        (sys_counters.h)
//   RuntimeMetrics       live tasks, heap objects, memory
//                        (runtime_metrics.h)
//   ReadMeminfo          system memory totals (meminfo.h)
//   ConnectionCollector  connection type and link details (connection.h)
//   LANCollector         gateway, roaming, local conditions (lan.h)
//   PowerCollector       power source, battery, profile (power.h)
//
// One instance lives for the process (made by Start); tests make their own
// over fixture trees and fakes.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_PACKAGE_H_
#define LUMOR_INTERNAL_STATS_PACKAGE_H_

#include <cstdint>
#include <string>
#include <utility>

#include "internal/stats/connection.h"
#include "internal/stats/lan.h"
#include "internal/stats/power.h"
#include "internal/stats/records.h"
#include "internal/stats/runtime_metrics.h"
#include "internal/stats/sampler.h"
#include "internal/stats/stats.h"
#include "internal/stats/sys_counters.h"

namespace lumor::stats {

class Package {
 public:
  explicit Package(Options options);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Start-up: the statistics logger and start time are taken from the
  // options, the first current record is made, then the sampler, the process
  // handle, the priming readings and the default interface follow.
  void Start();
  Stats GetStatsWithContext(const base::Context& ctx);
  void Post(const NewStats& msg) { sampler_.Post(msg); }

  // The default-route interface; empty until found, kept when a refresh
  // fails.
  const std::string& DefaultInterface() const { return defaultInterface; }

  // What start-up and the snapshots leave in the sampler and the counters,
  // for the tests of those two steps.
  Sampler& sampler() { return sampler_; }
  SystemCounters& counters() { return counters_; }

 private:
  // The network rates of defaultInterface.
  std::pair<std::uint64_t, std::uint64_t> getSysNetWithContext(
      const base::Context& ctx) {
    return counters_.getSysNetWithContext(ctx, defaultInterface);
  }

  Options opts;
  slog::Logger log;  // the statistics logger
  Timestamp startTime;
  Sampler sampler_;  // makes the first current record, after startTime
  SystemCounters counters_;
  RuntimeMetrics runtime_;
  std::string defaultInterface;
  ConnectionCollector connection_;
  LANCollector lan_;
  PowerCollector power_;
};

// The seams of `o` that each collector uses, and no other: what the package
// hands its collectors, and what a benchmark that drives a collector alone
// takes from the same options.
ConnectionDeps connectionDeps(const Options& o);
LocalConditionsDeps localConditionsDeps(const Options& o);
LANDeps lanDeps(const Options& o);
PowerDeps powerDeps(const Options& o);

// The package instance made by Start (nullptr before).
Package* Instance();

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PACKAGE_H_
