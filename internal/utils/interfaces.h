// The default-route interface, the local IPv4 address used for outbound
// traffic and the interface's hardware (MAC) address.
#ifndef LUMOR_INTERNAL_UTILS_INTERFACES_H_
#define LUMOR_INTERNAL_UTILS_INTERFACES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace lumor::utils {

// An IP address: IPv4 in 4-byte or 16-byte (IPv4-mapped) form, or IPv6.
struct IP {
  std::vector<std::uint8_t> bytes;  // 4 or 16 bytes; empty for none
  // Dotted decimal for IPv4 in either form, the compressed form for IPv6.
  std::string String() const;
};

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

// Looks up an environment variable; empty optional when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// The process environment.
EnvLookup ProcessEnv();

// The private (outbound) IPv4 address: 127.0.0.1 when LUMOR_ENV is exactly
// "TEST"; else LUMOR_PRIVATE_IPV4 when it holds a valid address; else the
// local address of a UDP socket connected (nothing is sent) to 8.8.8.8:80.
base::Result<IP> GetPrivateIP4(const EnvLookup& env = ProcessEnv());
// The first interface, in the system's order, holding `ip`.
base::Result<Interface> FindInterfaceByIP(const IP& ip);
// The interface that holds the private address.
base::Result<Interface> GetDefaultGatewayInterface(const EnvLookup& env = ProcessEnv());
// The default interface's MAC address as upper-case hex digits without
// separators (A1B2C3D4E5F6).
base::Result<std::string> GetMacAddress(const EnvLookup& env = ProcessEnv());
// The interface named `name`, from the system's interface table.
base::Result<Interface> InterfaceByName(std::string_view name);

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_INTERFACES_H_
