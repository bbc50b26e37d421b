// The statistics package's state and operations. One instance lives for the
// process (made by Start); tests make their own over fixture trees and fakes.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_PACKAGE_H_
#define LUMOR_INTERNAL_STATS_PACKAGE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/stats/lan.h"
#include "internal/stats/local_conditions.h"
#include "internal/stats/records.h"
#include "internal/stats/runtime_metrics.h"
#include "internal/stats/sampler.h"
#include "internal/stats/stats.h"
#include "internal/stats/sys_counters.h"
#include "internal/stats/sysstat.h"

namespace lumor::stats {

class Package {
 public:
  explicit Package(Options options);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // ---- Snapshot spine (stats record protocol, export) ----------------------
  // Start-up: the statistics logger and start time are taken from the
  // options, the first current record is made, then the sampler, the process
  // handle, the priming readings and the default interface follow.
  void Start();
  Stats GetStatsWithContext(const base::Context& ctx);

  // ---- Sampler and system counters -----------------------------------------
  void Post(const NewStats& msg) { sampler_.Post(msg); }
  double getSysCPU(const base::Context& ctx) {
    return counters_.getSysCPU(ctx);
  }
  std::pair<std::uint64_t, std::uint64_t> getSysDisk(const base::Context& ctx) {
    return counters_.getSysDisk(ctx);
  }
  // The network rates of defaultInterface.
  std::pair<std::uint64_t, std::uint64_t> getSysNetWithContext(
      const base::Context& ctx) {
    return counters_.getSysNetWithContext(ctx, defaultInterface);
  }
  base::Result<MemoryFigures> readMemory(const base::Context& ctx);

  // ---- Run-time metrics
  // ------------------------------------------------------
  Word getCountGoroutines() { return runtime_.getCountGoroutines(); }
  Word getCountObjects() { return runtime_.getCountObjects(); }
  std::uint64_t getRuntimeMemoryMetric() {
    return runtime_.getRuntimeMemoryMetric();
  }

  // ---- Connection type and link details -----------------------------------
  ConnectionInfo getConnectionInfo(const base::Context& ctx,
                                   const std::string& iface);
  bool isWiFiInterface(const std::string& iface);
  ConnectionInfo getWiFiInfo(const base::Context& ctx,
                             const std::string& iface);
  ConnectionInfo getWiredInfo(const std::string& iface);
  Word readSysfsInt(const std::string& iface, const std::string& file);
  std::string readSysfsString(const std::string& iface,
                              const std::string& file);

  // ---- LAN diagnostics
  // -------------------------------------------------------
  LANDiagnostics collectLANDiagnostics(const base::Context& ctx,
                                       const std::string& iface,
                                       const ConnectionInfo* conn);
  WiFiStability collectWiFiStability(const ConnectionInfo* conn);
  GatewayInfo collectGatewayInfo(const base::Context& ctx);
  std::pair<std::string, std::string> getGatewayAddressAndMAC(
      const base::Context& ctx);
  std::pair<double, double> pingGateway(const base::Context& ctx,
                                        const std::string& address);
  std::pair<double, double> parsePingOutput(std::string_view output) const {
    return ParsePingSummary(output);
  }

  // ---- DNS and interface conditions ---------------------------------------
  LocalConditions collectLocalConditions(const base::Context& ctx,
                                         const std::string& iface);
  std::string getDNSResolver(const base::Context& ctx);
  double measureDNSResolution(const base::Context& ctx,
                              const std::string& resolver);

  // ---- Power information
  // -----------------------------------------------------
  PowerInfo getPowerInfo(const base::Context& ctx);
  std::string getPowerProfile(const base::Context& ctx);

  // ---- State holders
  // ---------------------------------------------------------
  Sampler& sampler() { return sampler_; }
  SystemCounters& counters() { return counters_; }
  const std::string& DefaultInterface() const { return defaultInterface; }
  void SetDefaultInterface(std::string name) {
    defaultInterface = std::move(name);
  }

 private:
  Options opts;
  slog::Logger log;  // the statistics logger
  Timestamp startTime;
  Sampler sampler_;  // makes the first current record, after startTime
  SystemCounters counters_;
  RuntimeMetrics runtime_;
  // The default-route interface; empty until found, kept when a refresh
  // fails.
  std::string defaultInterface;
  LinkTracker links;
  FlapCounter flaps;
};

// The package instance made by Start (nullptr before).
Package* Instance();

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PACKAGE_H_
