#include "internal/utils/net_dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "pkg/base/integer.h"

namespace lumor::utils {

namespace {

using std::chrono::steady_clock;

base::Error BadTarget(std::string_view target, std::string_view why) {
  return base::Error::New("address " + std::string(target) + ": " +
                          std::string(why));
}

}  // namespace

// A host containing a colon is put in brackets so that the port's colon stays distinct: "::1" and
// "80" give "[::1]:80". Pass the host without brackets, since they would be doubled.
std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

base::Result<SockAddr> ParseNumericTarget(std::string_view target) {
  std::string_view host, port;
  if (!target.empty() && target.front() == '[') {
    size_t close = target.find("]:");
    if (close == std::string_view::npos)
      return BadTarget(target, "missing port");
    host = target.substr(1, close - 1);
    port = target.substr(close + 2);
  } else {
    size_t colon = target.rfind(':');
    if (colon == std::string_view::npos)
      return BadTarget(target, "missing port");
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return BadTarget(target, "too many colons");
  }

  auto port_num = base::ParseInt<std::uint16_t>(port, base::IntSyntax::kDigits);
  if (!port_num.ok()) return BadTarget(target, "invalid port");

  SockAddr out;
  if (host.find(':') != std::string_view::npos) {
    std::string_view addr = host, zone;
    if (size_t pct = host.find('%'); pct != std::string_view::npos) {
      addr = host.substr(0, pct);
      zone = host.substr(pct + 1);
      if (zone.empty()) return BadTarget(target, "empty zone");
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port_num.value);
    if (::inet_pton(AF_INET6, std::string(addr).c_str(), &sin6->sin6_addr) !=
        1) {
      return BadTarget(target, "not a numeric address");
    }
    if (!zone.empty()) {
      // A number is an interface index, anything else an interface name.
      auto number = base::ParseInt<unsigned>(zone, base::IntSyntax::kDigits);
      unsigned index = number.value;
      if (number.error == base::IntError::kRange) {
        return BadTarget(target, "invalid zone");
      } else if (!number.ok()) {
        index = ::if_nametoindex(std::string(zone).c_str());
        if (index == 0)
          return BadTarget(target, "unknown zone " + std::string(zone));
      }
      sin6->sin6_scope_id = index;
    }
    out.len = sizeof(sockaddr_in6);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port_num.value);
    if (::inet_pton(AF_INET, std::string(host).c_str(), &sin->sin_addr) != 1) {
      return BadTarget(target, "not a numeric address");
    }
    out.len = sizeof(sockaddr_in);
  }
  return out;
}

base::Result<base::UniqueFd> OpenSocket(const SockAddr& addr, int type) {
  int fd = ::socket(addr.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error::FromErrno(errno, "socket");
  return base::UniqueFd(fd);
}

// Needs a non-blocking `fd`; on a blocking one, connect itself could wait past the limit. The
// deadline is fixed once on the steady clock, so interrupted waits don't extend it and changes of
// the system time don't move it.
base::Status ConnectWithin(int fd, const SockAddr& addr,
                           std::chrono::nanoseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  if (::connect(fd, addr.get(), addr.len) == 0) return {};
  // After EINTR the connection attempt goes on in the kernel, so it is waited for like EINPROGRESS
  // and connect is not called again.
  if (errno != EINPROGRESS && errno != EINTR)
    return base::Error::FromErrno(errno, "connect");

  // The connection is under way: wait for the socket to become writable, for
  // no longer than what is left of the limit.
  for (;;) {
    // Adding 999 microseconds rounds up to poll's whole milliseconds. With 400 microseconds left,
    // the sum of 1399 gives a wait of 1 ms, where plain truncation would give 0 and end early.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - steady_clock::now() + std::chrono::microseconds(999));
    if (left.count() <= 0) return base::Error::FromErrno(ETIMEDOUT, "connect");
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "poll");
    }
    if (n == 0) continue;  // the loop head decides whether time is up
    // A failed connection attempt also wakes poll, so only SO_ERROR tells success (0) from
    // failure.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
      return base::Error::FromErrno(errno, "getsockopt");
    }
    if (err != 0) return base::Error::FromErrno(err, "connect");
    return {};
  }
}

base::Result<base::UniqueFd> DialTimeout(int type, std::string_view target,
                                         std::chrono::nanoseconds limit) {
  const std::string prefix =
      std::string(type == SOCK_DGRAM ? "dial udp " : "dial tcp ") +
      std::string(target);
  auto addr = ParseNumericTarget(target);
  if (!addr) return base::Error::Wrap(prefix, addr.error());
  auto fd = OpenSocket(*addr, type);
  if (!fd) return base::Error::Wrap(prefix, fd.error());
  if (auto st = ConnectWithin(fd->get(), *addr, limit); !st) {
    return base::Error::Wrap(prefix, st.error());
  }
  return std::move(fd).value();
}

// Cuts to whole microseconds first, leaving at most three decimals: 1234567 ns becomes 1234
// microseconds and then 1.234.
double WholeMicrosAsMillis(std::chrono::nanoseconds elapsed) {
  auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return static_cast<double>(us) / 1000.0;
}

}  // namespace lumor::utils
