// One host-name lookup through one given DNS resolver, bypassing the
// system's resolver configuration.
#ifndef LUMOR_INTERNAL_UTILS_DNS_H_
#define LUMOR_INTERNAL_UTILS_DNS_H_

#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace lumor::utils {

// The public host name whose lookup time is measured.
inline constexpr const char* kDNSProbeHost = "example.com";

// Looks up the IPv4 and IPv6 addresses of `host` through the DNS server at
// `resolver` (a literal address; an IPv6 one may carry a zone such as
// fe80::1%eth0) on port 53, over UDP, and returns them as text.
//
// Every socket of the lookup is opened by this function's own dialer, which
// connects to "resolver:53" ("[resolver]:53" for an IPv6 address) within
// 2 seconds, whatever the resolver library asks for. The system's resolver
// configuration, hosts file, search domains and host aliases are not read.
// The whole lookup ends within 3 seconds of the call, sooner when `ctx`
// ends; then the error wraps the context's error. A lookup that finds no
// address is an error. Every socket and the resolver state are released
// before the function returns.
base::Result<std::vector<std::string>> customResolve(
    const base::Context& ctx, const std::string& resolver,
    const std::string& host);

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_DNS_H_
