// The state LAN diagnostics keep between snapshots: WiFi roaming and
// disconnections, gateway hardware-address changes, and the compiled ping
// summary patterns.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_LAN_H_
#define LUMOR_INTERNAL_STATS_LAN_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/stats/records.h"

namespace re2 {
class RE2;
}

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

// The ping summary's two patterns, compiled once.
class PingParser {
 public:
  PingParser();
  ~PingParser();
  PingParser(const PingParser&) = delete;
  PingParser& operator=(const PingParser&) = delete;

  // (average reply time in ms or -1, loss in percent); (-1, 100) when the
  // output has no loss figure.
  std::pair<double, double> parsePingOutput(std::string_view output) const;

 private:
  std::unique_ptr<re2::RE2> lossPattern;
  std::unique_ptr<re2::RE2> replyTimePattern;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_LAN_H_
