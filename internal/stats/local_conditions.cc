// DNS and interface conditions: the first resolver of /etc/resolv.conf and
// one lookup's duration through it, the interface's administrative up state
// and how often it changed between snapshots.
#include "internal/stats/local_conditions.h"

#include <chrono>

#include "internal/stats/net_route.h"
#include "internal/stats/resolv_conf.h"
#include "internal/utils/dns.h"
#include "internal/utils/net_dial.h"
#include "pkg/base/lines.h"

namespace lumor::stats {

LocalConditionsCollector::LocalConditionsCollector(LocalConditionsDeps deps)
    : deps_(std::move(deps)) {}

LocalConditions LocalConditionsCollector::collectLocalConditions(
    const base::Context& ctx, const std::string& iface) {
  LocalConditions lc;  // resolution time starts at -1
  lc.DNSResolver = getDNSResolver(ctx);
  if (!lc.DNSResolver.empty())
    lc.DNSResolutionMs = measureDNSResolution(ctx, lc.DNSResolver);

  // Administrative state only (IFF_UP); a missing interface counts as down.
  if (!iface.empty()) {
    auto found = deps_.interface_by_name(iface);
    if (!found) {
      // A lookup that failed (a netlink reply lost to ENOBUFS, no socket)
      // says nothing about the interface: it is no flap. The up state keeps
      // its last value.
      deps_.logger.Warn(
          "Unable to list network interfaces",
          {slog::String("iface", iface), slog::Err(found.error())});
      lc.InterfaceUp = flaps_.lastUp();
      lc.InterfaceFlaps = flaps_.count();
      return lc;
    }
    lc.InterfaceUp = *found && ((*found)->flags & utils::kFlagUp) != 0;
  }

  lc.InterfaceFlaps = flaps_.observe(lc.InterfaceUp);
  return lc;
}

Word FlapCounter::observe(bool up) {
  if (upStateSeen && up != lastUpState) ++flapCount;
  lastUpState = up;
  upStateSeen = true;
  return flapCount;
}

std::string LocalConditionsCollector::getDNSResolver(
    const base::Context&) const {
  std::string resolver;
  (void)base::ForEachLine(deps_.root.Path("/etc/resolv.conf"),
                          [&](std::string_view line) {
                            auto r = resolverFromConfLine(line);
                            if (!r) return true;
                            resolver = std::move(*r);
                            return false;
                          });
  return resolver;
}

double LocalConditionsCollector::measureDNSResolution(
    const base::Context& ctx, const std::string& resolver) const {
  if (deps_.progress)
    deps_.progress("looking up " + std::string(utils::kDNSProbeHost) + " via " +
                   resolver);
  const auto start = std::chrono::steady_clock::now();
  auto addrs = deps_.resolve(ctx, resolver, utils::kDNSProbeHost);
  if (!addrs) {
    deps_.logger.Debug(
        "DNS resolution measurement failed",
        {slog::String("resolver", resolver), slog::Err(addrs.error())});
    return -1;
  }
  return utils::WholeMicrosAsMillis(std::chrono::steady_clock::now() - start);
}

}  // namespace lumor::stats
