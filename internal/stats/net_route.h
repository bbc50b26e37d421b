// Parsers for the kernel's IPv4 route table (/proc/net/route) and neighbour
// table (/proc/net/arp). Pure functions over the files' text.
#ifndef LUMOR_INTERNAL_STATS_NET_ROUTE_H_
#define LUMOR_INTERNAL_STATS_NET_ROUTE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace lumor::stats {

// The route table prints addresses as 8 hex digits of a 32-bit number whose
// least significant byte is the first octet: "0101A8C0" is 192.168.1.1.
// Any other length gives "invalid hex IP: <text>"; non-hex digits give a
// parse error.
base::Result<std::string> parseHexIP(std::string_view hex);

// One body line of /proc/net/route: whether it is a default route
// (destination "00000000") and, when its gateway field converts, the gateway
// in dotted decimal.
struct RouteLine {
  bool is_default = false;
  std::optional<std::string> gateway;
};
RouteLine parseRouteLine(std::string_view line);

// The gateway of the first default route (destination "00000000") of a
// /proc/net/route text, header line skipped, in dotted decimal. Only the
// first default-route line counts: when its gateway field does not convert,
// or there is no such line, the result is empty.
std::optional<std::string> defaultGatewayFromRoute(std::string_view route);

// Whether `mac` is an all-zero hardware address ("00:00:00:00:00:00").
bool isZeroMAC(std::string_view mac);

// The hardware-address column of the first /proc/net/arp line (header
// skipped) whose IP address is `address`, unchanged; empty when none, and
// empty when that entry's address is all zero (an incomplete entry).
std::string macFromARP(std::string_view arp, std::string_view address);
// One body line of /proc/net/arp: nothing when it is not the entry of
// `address`; else its hardware address as macFromARP gives it.
std::optional<std::string> arpLineMAC(std::string_view line,
                                      std::string_view address);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_NET_ROUTE_H_
