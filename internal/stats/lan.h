// The state LAN diagnostics keep between snapshots (WiFi roaming and
// disconnections, gateway hardware-address changes) and the ping summary
// parser.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_LAN_H_
#define LUMOR_INTERNAL_STATS_LAN_H_

#include <string>
#include <string_view>
#include <utility>

#include "internal/stats/records.h"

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

// (average reply time in ms or -1, loss in percent) from a ping output;
// (-1, 100) when it has no loss figure. Its two patterns are compiled on the
// first call.
std::pair<double, double> ParsePingSummary(std::string_view output);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_LAN_H_
