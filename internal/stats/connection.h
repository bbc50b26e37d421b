// Connection type and link details of the default-route interface: WiFi
// details from the wireless tools, wired details from the kernel's
// per-interface files and the interface table. Keeps no state between
// snapshots.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_CONNECTION_H_
#define LUMOR_INTERNAL_STATS_CONNECTION_H_

#include <string>

#include "internal/stats/records.h"
#include "internal/stats/stats.h"

namespace lumor::stats {

// What the connection collector reads, runs and reports through. The
// defaults reach nothing of the machine.
struct ConnectionDeps {
  // Root under which /sys/class/net is read.
  base::Root root{kNoRoot};
  // Runs iw and iwconfig.
  utils::CommandRunner run = noCommands;
  // The interface table, for the wired MTU.
  InterfaceLookup interface_by_name = noInterfaceByName;
  // The statistics logger.
  slog::Logger logger{slog::DiscardHandler()};
  // Told before each tool run; empty: not told.
  Progress progress;
};

class ConnectionCollector {
 public:
  explicit ConnectionCollector(ConnectionDeps deps);

  // The WiFi details when the interface is wireless, else the wired ones.
  ConnectionInfo getConnectionInfo(const base::Context& ctx,
                                   const std::string& iface) const;
  // Whether /sys/class/net/<iface>/wireless exists (file or directory).
  bool isWiFiInterface(const std::string& iface) const;
  // iw's link query (iwconfig when it fails), then iw's station dump.
  ConnectionInfo getWiFiInfo(const base::Context& ctx,
                             const std::string& iface) const;
  // The MTU from the interface table, speed and duplex from /sys.
  ConnectionInfo getWiredInfo(const std::string& iface) const;
  // /sys/class/net/<iface>/<file> as a decimal integer; 0 when it cannot be
  // read or parsed.
  Word readSysfsInt(const std::string& iface, const std::string& file) const;
  // /sys/class/net/<iface>/<file> trimmed; empty when it cannot be read.
  std::string readSysfsString(const std::string& iface,
                              const std::string& file) const;

 private:
  ConnectionDeps deps_;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_CONNECTION_H_
