// Connection type and link details of the default-route interface: WiFi
// details from the wireless tools, wired details from the kernel's
// per-interface files and the interface table.
#include "internal/stats/connection.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/stats/conversions.h"
#include "internal/stats/iw_parse.h"
#include "pkg/base/path.h"

namespace lumor::stats {

namespace {

// "/sys/class/net", the interface name and `file` joined as path components
// and cleaned lexically ("." and ".." resolved, repeated separators folded,
// nothing climbs above "/"), then placed under the root. An empty interface
// name gives "/sys/class/net/<file>"; a name such as ".." cannot lead out of
// the root.
std::string sysClassNetPath(const base::Root& root, const std::string& iface,
                            const std::string& file) {
  return root.Path(base::PathJoin({"/sys/class/net", iface, file}));
}

}  // namespace

ConnectionCollector::ConnectionCollector(ConnectionDeps deps)
    : deps_(std::move(deps)) {}

ConnectionInfo ConnectionCollector::getConnectionInfo(
    const base::Context& ctx, const std::string& iface) const {
  if (isWiFiInterface(iface)) return getWiFiInfo(ctx, iface);
  return getWiredInfo(iface);
}

bool ConnectionCollector::isWiFiInterface(const std::string& iface) const {
  // No interface has an empty name: "/sys/class/net/wireless" would be
  // another interface's directory, not this one's entry.
  if (iface.empty()) return false;
  // A file or a directory both count; symbolic links are followed.
  struct stat st;
  return ::stat(sysClassNetPath(deps_.root, iface, "wireless").c_str(), &st) ==
         0;
}

ConnectionInfo ConnectionCollector::getWiFiInfo(
    const base::Context& ctx, const std::string& iface) const {
  ConnectionInfo c;
  c.Type = kConnectionWiFi;
  c.Interface = iface;
  WiFiDetails& d = c.WiFi.emplace();

  // Only whether a run failed is consulted; a failed run's output is ignored.
  if (deps_.progress) deps_.progress("running iw dev " + iface + " link");
  utils::CmdResult link = deps_.run(ctx, "iw", {"dev", iface, "link"}, {});
  if (!link.error) {
    parseIwLink(link.output, d);
  } else {
    if (deps_.progress) deps_.progress("running iwconfig " + iface);
    utils::CmdResult iwconfig = deps_.run(ctx, "iwconfig", {iface}, {});
    if (!iwconfig.error) {
      parseIwconfig(iwconfig.output, d);
    } else {
      deps_.logger.Warn(
          "Unable to get WiFi info",
          {slog::String("iface", iface), slog::Err(*iwconfig.error)});
    }
  }

  // The station dump runs whatever the link query gave; its figures replace
  // the link query's where it has them.
  if (deps_.progress)
    deps_.progress("running iw dev " + iface + " station dump");
  utils::CmdResult station =
      deps_.run(ctx, "iw", {"dev", iface, "station", "dump"}, {});
  if (!station.error) parseIwStation(station.output, d);

  // Saturating: a figure stored at the word's limit must not overflow.
  if (d.RSSI != 0 && d.Noise != 0) d.SNR = saturatingSub(d.RSSI, d.Noise);
  return c;
}

ConnectionInfo ConnectionCollector::getWiredInfo(
    const std::string& iface) const {
  ConnectionInfo c;
  c.Type = kConnectionWired;
  c.Interface = iface;
  WiredDetails& w = c.Wired.emplace();
  // An empty name (no default interface) has nothing to look up.
  if (iface.empty()) {
    w.Duplex = "unknown";
    return c;
  }
  // A failed lookup, like a missing interface, leaves the MTU at 0.
  if (auto found = deps_.interface_by_name(iface); found && *found)
    w.MTU = (*found)->mtu;
  w.LinkSpeedMbps = readSysfsInt(iface, "speed");
  w.Duplex = readSysfsString(iface, "duplex");
  if (w.Duplex.empty()) w.Duplex = "unknown";
  return c;
}

Word ConnectionCollector::readSysfsInt(const std::string& iface,
                                       const std::string& file) const {
  // A link-down interface's "speed" fails to read (EINVAL): 0, like any
  // other unreadable or unparsable file.
  if (iface.empty()) return 0;
  auto text = base::ReadFile(sysClassNetPath(deps_.root, iface, file));
  if (!text) return 0;
  return parseWord(base::TrimSpace(*text)).value_or(0);
}

std::string ConnectionCollector::readSysfsString(
    const std::string& iface, const std::string& file) const {
  if (iface.empty()) return {};
  auto text = base::ReadFile(sysClassNetPath(deps_.root, iface, file));
  if (!text) return {};
  return std::string(base::TrimSpace(*text));
}

}  // namespace lumor::stats
