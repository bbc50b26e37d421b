// The TCP reachability probe used when ping gets no reply from the gateway.
#ifndef LUMOR_INTERNAL_UTILS_TCP_PROBE_H_
#define LUMOR_INTERNAL_UTILS_TCP_PROBE_H_

#include <string>
#include <utility>

namespace lumor::utils {

// Tries to open a TCP connection to `address` on ports "80", "443" and "53",
// in that order, each with a 2-second limit. The first attempt that opens, or
// that the gateway refuses (a refusal proves it is there), gives its time in
// milliseconds (whole microseconds / 1000) and true. When every port fails
// otherwise: -1 and false. Nothing is sent over an opened connection, and
// every socket is closed before the function returns. `address` must be a
// literal IPv4 or IPv6 address (an IPv6 one may carry a zone).
std::pair<double, bool> tcpProbeGateway(const std::string& address);

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_TCP_PROBE_H_
