// The statistics package's state and operations. One instance lives for the
// process (made by Start); tests make their own over fixture trees and fakes.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_PACKAGE_H_
#define LUMOR_INTERNAL_STATS_PACKAGE_H_

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/stats/records.h"
#include "internal/stats/stats.h"
#include "internal/stats/sysstat.h"
#include "pkg/base/thread.h"

namespace re2 {
class RE2;
}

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
  void Post(const NewStats& msg);
  void newStatsLoop();
  // Closes newStatsQueue: the sampler drains what is pending and returns;
  // later posts are dropped.
  void closeNewStatsQueue();
  double getSysCPU(const base::Context& ctx);
  std::pair<std::uint64_t, std::uint64_t> getSysDisk(const base::Context& ctx);
  std::pair<std::uint64_t, std::uint64_t> getSysNetWithContext(const base::Context& ctx);
  // The process CPU percentage since the previous reading (interval 0), or
  // over a blocking window.
  base::Result<double> processCpuPercent(const base::Context& ctx, std::chrono::nanoseconds interval);
  // The system CPU busy percentage over a blocking window, from two samples
  // of its own (getSysCPU's previous sample is left alone).
  base::Result<double> primeSysCPU(const base::Context& ctx, std::chrono::nanoseconds window);
  base::Result<MemoryFigures> readMemory(const base::Context& ctx);

  // ---- Run-time metrics ------------------------------------------------------
  Word getCountGoroutines();
  Word getCountObjects();
  std::uint64_t getRuntimeMemoryMetric();

  // ---- Connection type and link details -----------------------------------
  ConnectionInfo getConnectionInfo(const base::Context& ctx, const std::string& iface);
  bool isWiFiInterface(const std::string& iface);
  ConnectionInfo getWiFiInfo(const base::Context& ctx, const std::string& iface);
  ConnectionInfo getWiredInfo(const std::string& iface);
  Word readSysfsInt(const std::string& iface, const std::string& file);
  std::string readSysfsString(const std::string& iface, const std::string& file);

  // ---- LAN diagnostics -------------------------------------------------------
  LANDiagnostics collectLANDiagnostics(const base::Context& ctx, const std::string& iface,
                                       const ConnectionInfo* conn);
  WiFiStability collectWiFiStability(const ConnectionInfo* conn);
  GatewayInfo collectGatewayInfo(const base::Context& ctx);
  std::pair<std::string, std::string> getGatewayAddressAndMAC(const base::Context& ctx);
  std::pair<double, double> pingGateway(const base::Context& ctx, const std::string& address);
  std::pair<double, double> parsePingOutput(std::string_view output) const;

  // ---- DNS and interface conditions ---------------------------------------
  LocalConditions collectLocalConditions(const base::Context& ctx, const std::string& iface);
  std::string getDNSResolver(const base::Context& ctx);
  double measureDNSResolution(const base::Context& ctx, const std::string& resolver);

  // ---- Power information -----------------------------------------------------
  PowerInfo getPowerInfo(const base::Context& ctx);
  std::string getPowerProfile(const base::Context& ctx);

  // ---- State -------------------------------------------------------------------
  Options opts;
  slog::Logger log;  // the statistics logger
  Timestamp startTime;

  std::shared_mutex statsLock;  // used in exclusive mode only
  std::unique_ptr<Stats> currentStats;

  // Agent-traffic queue (capacity 1024) and its sampler thread.
  static constexpr size_t kNewStatsQueueSize = 1024;
  std::mutex queueMu;
  std::condition_variable queueNotEmpty, queueNotFull;
  std::deque<NewStats> newStatsQueue;
  bool queueClosed = false;
  base::Thread sampler;  // small stack: it only waits on the queue

  std::string defaultInterface;

  // getSysCPU's previous aggregate sample, taken when the program starts.
  std::optional<std::vector<CpuTimes>> lastCpuSample;
  std::map<std::string, DiskCounters> lastDiskCounters;
  Timestamp lastDiskTime{};
  std::map<std::string, NetCounters> lastNetCounters;
  Timestamp lastNetTime{};
  // The process handle: present once made; its base sample.
  struct ProcessHandle {
    int pid = 0;
    std::optional<std::pair<ProcessCpu, Timestamp>> base;
  };
  std::optional<ProcessHandle> selfProcess;
  // A handle on process `pid`; fails when its stat file cannot be read.
  base::Result<ProcessHandle> newProcessHandle(int pid);

  // LAN state kept between snapshots.
  std::string lastAccessPoint;
  bool wifiSeen = false;
  Word roamingCount = 0;
  Word disconnectCount = 0;
  std::string lastGatewayMAC;
  Word arpChangeCount = 0;
  std::unique_ptr<re2::RE2> lossPattern;
  std::unique_ptr<re2::RE2> replyTimePattern;

  // Interface up-state kept between snapshots.
  bool lastUpState = false;
  bool upStateSeen = false;
  Word flapCount = 0;
};

// The package instance made by Start (nullptr before).
Package* Instance();

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PACKAGE_H_
