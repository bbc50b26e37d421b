// Small socket helpers shared by the gateway probe and the DNS lookup:
// "host:port" targets over numeric addresses only, connects with a time
// limit, returning sockets owned by base::UniqueFd.
//
// Nothing here consults the system's name resolution: a target whose host is
// not a literal IPv4 or IPv6 address is an error, so a probe can never turn
// into a lookup through the host's resolver.
#ifndef LUMOR_INTERNAL_UTILS_NET_DIAL_H_
#define LUMOR_INTERNAL_UTILS_NET_DIAL_H_

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/base/unique_fd.h"

namespace lumor::utils {

// A numeric socket address.
struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const {
    return reinterpret_cast<const sockaddr*>(&storage);
  }
};

// "host:port", or "[host]:port" when the host contains a colon (IPv6,
// including a zone such as fe80::1%eth0).
std::string JoinHostPort(std::string_view host, std::string_view port);

// Parses a target made by JoinHostPort whose host is a literal address. An
// IPv6 zone is taken as an interface name (or index) of the calling thread's
// network namespace.
base::Result<SockAddr> ParseNumericTarget(std::string_view target);

// Opens a non-blocking socket of `type` (SOCK_STREAM or SOCK_DGRAM) for
// `addr`'s family, close-on-exec.
base::Result<base::UniqueFd> OpenSocket(const SockAddr& addr, int type);

// Connects `fd` (non-blocking) to `addr`, waiting at most `limit` for the
// connection to open. The error carries the system error number (for
// example ECONNREFUSED, or ETIMEDOUT when the limit passed).
base::Status ConnectWithin(int fd, const SockAddr& addr,
                           std::chrono::nanoseconds limit);

// Opens a socket of `type` and connects it to `target` within `limit`; the
// socket is closed on every failure.
base::Result<base::UniqueFd> DialTimeout(int type, std::string_view target,
                                         std::chrono::nanoseconds limit);

// An elapsed time as whole microseconds (truncated) divided by 1000: the
// milliseconds the measurements report.
double WholeMicrosAsMillis(std::chrono::nanoseconds elapsed);

}  // namespace lumor::utils

#endif  // LUMOR_INTERNAL_UTILS_NET_DIAL_H_
