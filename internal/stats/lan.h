// LAN diagnostics: the default gateway (address, hardware address, ping
// latency and loss with a TCP fallback), WiFi roaming and disconnections, and
// the local conditions, with the counts they keep between snapshots; plus
// the ping summary parser.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_LAN_H_
#define LUMOR_INTERNAL_STATS_LAN_H_

#include <string>
#include <string_view>
#include <utility>

#include "internal/stats/local_conditions.h"
#include "internal/stats/records.h"
#include "internal/stats/stats.h"

namespace lumor::stats {

// Roaming, disconnect and gateway hardware-address change counts. Not
// locked: snapshots never overlap.
class LinkTracker {
 public:
  // Takes the access point of this snapshot (empty: none) and returns the
  // roaming and disconnect counts so far.
  WiFiStability observeAccessPoint(const std::string& bssid);
  // Takes the gateway's hardware address of this snapshot (empty: none) and
  // returns the number of changes so far.
  Word observeGatewayMAC(const std::string& mac);

 private:
  std::string lastAccessPoint;
  bool wifiSeen = false;
  Word roamingCount = 0;
  Word disconnectCount = 0;
  std::string lastGatewayMAC;
  Word arpChangeCount = 0;
};

// What the LAN collector reads, runs, probes and reports through, with the
// local-conditions collector's own. The defaults reach nothing of the
// machine.
struct LANDeps {
  // Root under which /proc/net/route and /proc/net/arp are read.
  base::Root root{kNoRoot};
  // Runs ping.
  utils::CommandRunner run = noCommands;
  // The TCP probe of a gateway that does not answer ping.
  TcpProbe tcp_probe = noTcpProbe;
  // The statistics logger.
  slog::Logger logger{slog::DiscardHandler()};
  // Told before the ping and the TCP probe; empty: not told.
  Progress progress;
  // What the local-conditions collector it builds takes.
  LocalConditionsDeps local;
};

// The LAN diagnostics of one snapshot; owns the local conditions (and so
// every count kept between snapshots of the LAN and local-condition readings).
// Not locked: snapshots never overlap.
class LANCollector {
 public:
  explicit LANCollector(LANDeps deps);

  // WiFi stability (for a WiFi connection only), gateway, local conditions.
  LANDiagnostics collectLANDiagnostics(const base::Context& ctx,
                                       const std::string& iface,
                                       const ConnectionInfo* conn);
  WiFiStability collectWiFiStability(const ConnectionInfo* conn);
  GatewayInfo collectGatewayInfo(const base::Context& ctx);
  // The first default route's gateway and its entry in the neighbour table;
  // each empty when not found.
  std::pair<std::string, std::string> getGatewayAddressAndMAC(
      const base::Context& ctx) const;
  // (latency in ms or -1, loss in percent) of five pings.
  std::pair<double, double> pingGateway(const base::Context& ctx,
                                        const std::string& address) const;

 private:
  LANDeps deps_;
  LinkTracker links_;
  LocalConditionsCollector local_;
};

// (average reply time in ms or -1, loss in percent) from a ping output;
// (-1, 100) when it has no loss figure. Its two patterns are compiled on the
// first call.
std::pair<double, double> parsePingOutput(std::string_view output);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_LAN_H_
