/*
 * Dials the gateway's ports one after another and stops at the first that answers.
 */
#include "internal/utils/tcp_probe.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "internal/utils/net_dial.h"

namespace lumor::utils {

namespace {

constexpr const char* kProbePorts[] = {"80", "443", "53"};
constexpr std::chrono::seconds kProbeLimit(2);

}  // namespace

std::pair<double, bool> tcpProbeGateway(const std::string& address) {
  for (const char* port : kProbePorts) {
    // Restarted for each port, so the time returned leaves out earlier failed attempts.
    const auto start = std::chrono::steady_clock::now();
    auto conn =
        DialTimeout(SOCK_STREAM, JoinHostPort(address, port), kProbeLimit);
    const double ms =
        WholeMicrosAsMillis(std::chrono::steady_clock::now() - start);
    // An opened connection is closed when `conn` goes out of scope.
    if (conn) return {ms, true};
    // Any other error moves on to the next port, so a silent address takes about 3 x 2 = 6
    // seconds.
    if (conn.error().IsErrno(ECONNREFUSED)) return {ms, true};
  }
  return {-1, false};
}

}  // namespace lumor::utils
