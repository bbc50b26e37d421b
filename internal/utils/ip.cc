#include "internal/utils/ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pkg/base/env.h"
#include "pkg/base/integer.h"
#include "pkg/base/unique_fd.h"

namespace lumor::utils {
namespace {

constexpr std::array<std::uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0,    0,
                                                        0, 0, 0, 0, 0xff, 0xff};

bool IsV4Mapped(const std::vector<std::uint8_t>& b) {
  return b.size() == 16 &&
         std::equal(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), b.begin());
}

std::string DottedDecimal(const std::uint8_t* b) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) s.push_back('.');
    s.append(std::to_string(b[i]));
  }
  return s;
}

// RFC 5952: lower-case hex groups without leading zeros, the longest run of
// two or more zero groups (the first of equal runs) shortened to "::".
// inet_ntop is not used because it writes ::a.b.c.d for addresses of the
// long-deprecated IPv4-compatible form.
std::string CompressedIPv6(const std::uint8_t* b) {
  std::array<unsigned, 8> g;
  for (int i = 0; i < 8; ++i) g[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      s.append("::");
      i += best_len - 1;
      continue;
    }
    if (!s.empty() && s.back() != ':') s.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nib = (g[i] >> shift) & 0xf;
      if (nib != 0 || started || shift == 0) {
        s.push_back(kHex[nib]);
        started = true;
      }
    }
  }
  return s;
}

// Four decimal parts of 0..255, no leading zeros ("010" is refused, as some
// parsers read it as octal), nothing before or after.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = s.substr(0, dot);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    auto v = base::ParseInt<std::uint8_t>(digits, base::IntSyntax::kDigits);
    if (!v.ok()) return std::nullopt;
    out[part] = v.value;
    s.remove_prefix(std::min(dot + 1, s.size()));
  }
  return out;
}

IP To16(const std::array<std::uint8_t, 4>& v4) {
  IP ip;
  ip.bytes.resize(16);
  std::copy(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), ip.bytes.begin());
  std::copy(v4.begin(), v4.end(), ip.bytes.begin() + 12);
  return ip;
}

}  // namespace

std::string IP::String() const {
  if (bytes.empty()) return {};
  if (bytes.size() == 4) return DottedDecimal(bytes.data());
  if (IsV4Mapped(bytes)) return DottedDecimal(bytes.data() + 12);
  if (bytes.size() == 16) return CompressedIPv6(bytes.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "?";
  for (std::uint8_t b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 0xf]);
  }
  return s;
}

std::optional<IP> ParseIP(std::string_view text) {
  if (auto v4 = ParseIPv4(text)) return To16(*v4);
  // IPv6. A zone ("fe80::1%eth0") names a local interface and is refused.
  if (text.find(':') == std::string_view::npos ||
      text.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  // An embedded IPv4 tail must obey the same decimal rules as plain IPv4.
  if (text.find('.') != std::string_view::npos &&
      !ParseIPv4(text.substr(text.rfind(':') + 1))) {
    return std::nullopt;
  }
  std::string z(text);  // inet_pton needs a terminated string
  if (z.find('\0') != std::string::npos) return std::nullopt;
  in6_addr a;
  if (inet_pton(AF_INET6, z.c_str(), &a) != 1) return std::nullopt;
  IP ip;
  ip.bytes.assign(a.s6_addr, a.s6_addr + 16);
  return ip;
}

base::Result<IP> GetPrivateIP4(const base::EnvLookup& env) {
  if (auto mode = env("LUMOR_ENV"); mode && *mode == "TEST") {
    return To16({127, 0, 0, 1});
  }
  if (auto v = env("LUMOR_PRIVATE_IPV4")) {
    if (auto ip = ParseIP(*v)) return *ip;
  }

  // Route probe: connecting a UDP socket makes the kernel choose the route
  // and the source address; no datagram is sent.
  base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return base::Error::FromErrno(errno, "socket");
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  remote.sin_addr.s_addr = htonl((8u << 24) | (8u << 16) | (8u << 8) | 8u);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote),
                   sizeof remote);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return base::Error::FromErrno(errno, "connect");

  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return base::Error::FromErrno(errno, "getsockname");
  }
  if (local.ss_family != AF_INET || len < sizeof(sockaddr_in)) {
    return base::Error::New("local address is not a UDP address");
  }
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&local);
  IP ip;
  const auto* p = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr.s_addr);
  ip.bytes.assign(p, p + 4);
  return ip;
}

}  // namespace lumor::utils
