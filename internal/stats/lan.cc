// LAN diagnostics: the default gateway (address, hardware address, ping
// latency and loss with a TCP fallback), WiFi roaming and disconnections, and
// the local conditions.
#include "internal/stats/lan.h"

#include <algorithm>
#include <cmath>

#include "internal/stats/net_route.h"
#include "internal/stats/pattern.h"
#include "pkg/base/format.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

namespace {

// A decimal figure as a double; text that is not exactly one number (such as
// "1.2.3") reads as 0. Figures beyond the range of a double saturate as
// strtod does.
double ParseFigure(std::string_view s) {
  return base::ParseDouble(s).value_or(0);
}

// Whether two hardware addresses are the same regardless of letter case:
// iw prints the access point in lower case, iwconfig in upper case, and a
// snapshot that fell back from one to the other has not roamed.
bool sameHardwareAddress(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

LANCollector::LANCollector(LANDeps deps)
    : deps_(std::move(deps)), local_(deps_.local) {}

LANDiagnostics LANCollector::collectLANDiagnostics(const base::Context& ctx,
                                                   const std::string& iface,
                                                   const ConnectionInfo* conn) {
  LANDiagnostics lan;
  if (conn != nullptr && conn->Type == kConnectionWiFi)
    lan.WiFi = collectWiFiStability(conn);
  lan.Gateway = collectGatewayInfo(ctx);
  lan.Local = local_.collectLocalConditions(ctx, iface);
  return lan;
}

WiFiStability LANCollector::collectWiFiStability(const ConnectionInfo* conn) {
  std::string bssid;
  if (conn != nullptr && conn->WiFi) bssid = conn->WiFi->BSSID;
  return links_.observeAccessPoint(bssid);
}

WiFiStability LinkTracker::observeAccessPoint(const std::string& bssid) {
  // A change between two seen access points is a roam; losing the access
  // point is a disconnect; finding one after none counts nothing.
  if (wifiSeen && !bssid.empty() && !lastAccessPoint.empty() &&
      !sameHardwareAddress(bssid, lastAccessPoint)) {
    ++roamingCount;
  }
  if (wifiSeen && !lastAccessPoint.empty() && bssid.empty()) ++disconnectCount;
  lastAccessPoint = bssid;
  wifiSeen = true;

  return WiFiStability{.RoamingEvents = roamingCount,
                       .DisconnectEvents = disconnectCount};
}

GatewayInfo LANCollector::collectGatewayInfo(const base::Context& ctx) {
  GatewayInfo gw;  // latency and loss start at -1
  std::tie(gw.Address, gw.MAC) = getGatewayAddressAndMAC(ctx);
  gw.ARPChanges = links_.observeGatewayMAC(gw.MAC);

  if (!gw.Address.empty()) {
    std::tie(gw.LatencyMs, gw.PacketLossPct) = pingGateway(ctx, gw.Address);
    // No ping reply (or no usable output): a TCP attempt that reaches the
    // gateway, even one it refuses, shows it is there.
    if (gw.PacketLossPct >= 100) {
      if (deps_.progress)
        deps_.progress("probing gateway " + gw.Address + " over TCP");
      auto [ms, ok] = deps_.tcp_probe(gw.Address);
      if (ok) {
        gw.LatencyMs = ms;
        gw.PacketLossPct = 0;
      }
    }
  }
  return gw;
}

Word LinkTracker::observeGatewayMAC(const std::string& mac) {
  if (!lastGatewayMAC.empty() && !mac.empty() && mac != lastGatewayMAC)
    ++arpChangeCount;
  lastGatewayMAC = mac;
  return arpChangeCount;
}

std::pair<std::string, std::string> LANCollector::getGatewayAddressAndMAC(
    const base::Context&) const {
  // Both tables are read line by line and only as far as needed: a route
  // table of many thousand entries costs no more memory than a small one.
  bool header = true;
  std::optional<RouteLine> route;
  base::Status read = base::ForEachLine(deps_.root.Path("/proc/net/route"),
                                        [&](std::string_view line) {
                                          if (std::exchange(header, false))
                                            return true;
                                          RouteLine r = parseRouteLine(line);
                                          if (!r.is_default) return true;
                                          route = std::move(r);
                                          return false;
                                        });
  if (!read) {
    deps_.logger.Debug("Unable to read /proc/net/route",
                       {slog::Err(read.error())});
    return {};
  }
  // Only the first default route counts, even when its gateway is malformed.
  if (!route || !route->gateway) return {};
  const std::string address = *route->gateway;

  std::string mac;
  header = true;
  (void)base::ForEachLine(deps_.root.Path("/proc/net/arp"),
                          [&](std::string_view line) {
                            if (std::exchange(header, false)) return true;
                            auto found = arpLineMAC(line, address);
                            if (!found) return true;
                            mac = std::move(*found);
                            return false;
                          });
  return {address, mac};
}

std::pair<double, double> LANCollector::pingGateway(
    const base::Context& ctx, const std::string& address) const {
  if (deps_.progress) deps_.progress("pinging gateway " + address);
  utils::CmdResult r =
      deps_.run(ctx, "ping", {"-c", "5", "-W", "2", address}, {});
  if (r.error && r.output.empty()) return {-1, 100};
  // ping exits non-zero when replies are missing; its summary still counts.
  return parsePingOutput(r.output);
}

namespace {

// The ping summary patterns: the loss figure, and the average of the reply
// times in both the iputils ("rtt min/avg/max/mdev") and the BusyBox
// ("round-trip min/avg/max") forms.
struct PingPatterns {
  Pattern loss{R"((\d+(?:\.\d+)?)% packet loss)"};
  Pattern replyTime{
      R"((?:round-trip|rtt)\s+min/avg/max(?:/(?:mdev|stddev))?\s*=\s*[\d.]+/([\d.]+)/)"};
};

}  // namespace

std::pair<double, double> parsePingOutput(std::string_view output) {
  static const PingPatterns p;
  const std::optional<std::string_view> loss = p.loss.FirstGroup(output);
  if (!loss) return {-1, 100};
  // The figure as the tool reports it, even above 100 (ping counts
  // duplicates and errors into it). Only one too large for a double, which
  // reads as infinity, counts as total loss: a non-finite figure would make
  // the JSON report unwritable.
  double loss_pct = ParseFigure(*loss);
  if (!std::isfinite(loss_pct)) loss_pct = 100;

  double latency = -1;
  if (const auto avg = p.replyTime.FirstGroup(output)) {
    latency = ParseFigure(*avg);
    // A reply time too large for a double is no measurement.
    if (!std::isfinite(latency)) latency = -1;
  }
  return {latency, loss_pct};
}

}  // namespace lumor::stats
