// The network interfaces: the system's interface table, the interface that
// holds the private address and its hardware (MAC) address.
#ifndef LUMOR_INTERNAL_UTILS_INTERFACES_H_
#define LUMOR_INTERNAL_UTILS_INTERFACES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/ip.h"
#include "pkg/base/result.h"

namespace lumor::utils {

// Interface flag bits.
enum InterfaceFlag : unsigned {
  kFlagUp = 1u << 0,
  kFlagBroadcast = 1u << 1,
  kFlagLoopback = 1u << 2,
  kFlagPointToPoint = 1u << 3,
  kFlagMulticast = 1u << 4,
  kFlagRunning = 1u << 5,
};

// A copy of the system's description of one network interface, owned by the
// caller.
struct Interface {
  int index = 0;
  int mtu = 0;
  std::string name;
  std::vector<std::uint8_t> hardware_addr;  // empty when the interface has none
  unsigned flags = 0;                       // InterfaceFlag bits
};

// The first interface, in the order of Interfaces(), holding `ip` (compared
// on the textual form, so the 4-byte and 16-byte forms of an IPv4 address
// match). Down, loopback and point-to-point interfaces count too. One
// address listing and one request for the interface found; the link listing
// only when several interfaces hold the address. Errors: the system's when
// the table cannot be read, else "no interface found with IP <ip>" (an
// interface removed between the two requests included).
base::Result<Interface> FindInterfaceByIP(const IP& ip);
// The interface that holds the private address; either step's error
// unchanged.
base::Result<Interface> GetDefaultGatewayInterface(
    const base::EnvLookup& env = base::LookupEnv);
// The default interface's MAC address as upper-case hex digits without
// separators (A1B2C3D4E5F6). Errors: "unable to get default gateway
// interface: <cause>" and "failed to parse MAC address: <cause>" (for a
// hardware address that is not 6, 8 or 20 bytes, none included), each
// wrapping its cause.
base::Result<std::string> GetMacAddress(
    const base::EnvLookup& env = base::LookupEnv);
// The interface named `name` (its own name, not an alternative one), asked
// of the kernel alone: nullopt when there is none, the system's error when
// it cannot be asked.
base::Result<std::optional<Interface>> InterfaceByName(std::string_view name);

// Every interface, in the kernel's link-dump order (ascending index), each
// with its MTU, flags and hardware address. An all-zero hardware address (the
// loopback's) and the IP endpoint that tunnels report in its place count as
// none. The system's error passes through unchanged.
base::Result<std::vector<Interface>> Interfaces();

// Lower-case two-digit hex bytes joined by ':' ("00:1a:2b:3c:4d:5e"); empty
// for no bytes.
std::string FormatMAC(const std::vector<std::uint8_t>& addr);
// Parses a link-layer address of 6, 8 or 20 bytes written as two-digit hex
// bytes separated by ':' or '-' (either case). Any other length, including
// none, is an error.
base::Result<std::vector<std::uint8_t>> ParseMAC(std::string_view text);

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_INTERFACES_H_
