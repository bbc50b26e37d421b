// IP addresses: textual form, parsing, and the private (outbound) IPv4
// address.
#ifndef LUMOR_INTERNAL_UTILS_IP_H_
#define LUMOR_INTERNAL_UTILS_IP_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/env.h"
#include "pkg/base/result.h"

namespace lumor::utils {

// An IP address: IPv4 in 4-byte or 16-byte (IPv4-mapped) form, or IPv6.
struct IP {
  std::vector<std::uint8_t> bytes;  // 4 or 16 bytes; empty for none
  // Dotted decimal for IPv4 in either form, the compressed form for IPv6
  // (RFC 5952: lower case, longest run of zero groups as "::"). Empty for no
  // address; "?" and the bytes in hex for a length other than 4 or 16.
  std::string String() const;
};

// Parses IPv4 dotted decimal (four decimal parts of 0..255 without leading
// zeros) or IPv6 text without a zone, into the 16-byte form (IPv4 as
// ::ffff:a.b.c.d). Anything else, surrounding spaces included, gives nullopt.
std::optional<IP> ParseIP(std::string_view text);

// The private (outbound) IPv4 address, with both variables read through `env`
// on every call: 127.0.0.1 when LUMOR_ENV is exactly "TEST"; else
// LUMOR_PRIVATE_IPV4 when ParseIP accepts it (both in the 16-byte form); else
// the local address (4-byte form) of a UDP socket connected to 8.8.8.8:80.
// Connecting a UDP socket sends nothing: the kernel only picks the route and
// the source address. Without a route the system's error (errno kept, e.g.
// ENETUNREACH) is returned.
base::Result<IP> GetPrivateIP4(const base::EnvLookup& env = base::LookupEnv);

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_IP_H_
