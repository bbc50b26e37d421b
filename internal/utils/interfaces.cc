// The interface table, read from the kernel over rtnetlink.
//
// Addresses come from one dump (RTM_GETADDR) and single interfaces from
// requests for one link (RTM_GETLINK by index or by name), so that a lookup
// costs the kernel the same on a device with a thousand interfaces as on one
// with two: a dump of every link walks them all. Netlink gives each address
// its interface index, so an IPv4 alias label ("eth0:1") cannot hide an
// address from its interface, and each link its MTU and hardware type, so no
// per-name ioctl is needed. The link dump lists interfaces in ascending index
// order; that is "the system's order" in which FindInterfaceByIP picks the
// first match.
#include "internal/utils/interfaces.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "pkg/base/unique_fd.h"

namespace lumor::utils {
namespace {

struct Address {
  int index = 0;
  IP ip;
};

// NLMSG_OK without the macro's comparison of the unsigned message length
// with the signed remaining length, which clang's -Wsign-compare rejects.
bool MessageFits(const nlmsghdr* h, int len) {
  return len >= static_cast<int>(sizeof(nlmsghdr)) &&
         h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<unsigned>(len);
}

// Sends `req` and passes each reply message to `fn`: every message of a dump
// (NLM_F_DUMP) until NLMSG_DONE, the one reply of any other request. Errors
// carry the system's errno (ENODEV for a link that does not exist).
base::Status Exchange(int fd, nlmsghdr* req,
                      const std::function<void(const nlmsghdr*)>& fn) {
  const bool dump = (req->nlmsg_flags & NLM_F_DUMP) != 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, req, req->nlmsg_len, 0,
                    reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return base::Error::FromErrno(errno, "netlink send");

  sockaddr_nl local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
    return base::Error::FromErrno(errno, "netlink getsockname");
  }

  // Dump replies are at most a page or two per datagram; 32 KiB is ample and
  // MSG_TRUNC would reveal anything larger. Left uninitialised: only what the
  // kernel wrote is read, and zeroing 32 KiB (8 pages touched) would cost
  // more than the reply to a single-link request.
  constexpr size_t kWords = 32 * 1024 / sizeof(std::uint32_t);
  auto storage = std::make_unique_for_overwrite<std::uint32_t[]>(kWords);
  char* buf = reinterpret_cast<char*>(storage.get());
  const size_t buf_size = kWords * sizeof(std::uint32_t);
  for (;;) {
    sockaddr_nl from{};
    iovec iov{buf, buf_size};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno(errno, "netlink receive");
    }
    if (msg.msg_flags & MSG_TRUNC)
      return base::Error::FromErrno(ENOBUFS, "netlink receive");
    if (from.nl_pid != 0) continue;  // not from the kernel
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); MessageFits(h, len);
         h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != req->nlmsg_seq || h->nlmsg_pid != local.nl_pid)
        continue;
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
          return base::Error::FromErrno(EBADMSG, "netlink");
        }
        int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        if (err == 0) return {};
        return base::Error::FromErrno(err, "netlink");
      }
      fn(h);
      if (!dump) return {};
    }
  }
}

base::Result<base::UniqueFd> OpenNetlink() {
  base::UniqueFd fd(
      ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return base::Error::FromErrno(errno, "netlink socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;  // nl_pid 0: the kernel assigns a unique id
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) !=
      0) {
    return base::Error::FromErrno(errno, "netlink bind");
  }
  return fd;
}

unsigned MapFlags(unsigned f) {
  unsigned out = 0;
  if (f & IFF_UP) out |= kFlagUp;
  if (f & IFF_BROADCAST) out |= kFlagBroadcast;
  if (f & IFF_LOOPBACK) out |= kFlagLoopback;
  if (f & IFF_POINTOPOINT) out |= kFlagPointToPoint;
  if (f & IFF_MULTICAST) out |= kFlagMulticast;
  if (f & IFF_RUNNING) out |= kFlagRunning;
  return out;
}

// Whether the link-layer address the kernel reports for a device of type
// `type` is a real hardware address. IP tunnels report their IPv4 or IPv6
// endpoint in that slot, and the loopback an all-zero address.
bool IsHardwareAddress(unsigned short type, const std::uint8_t* p, size_t n) {
  if (n == 4 &&
      (type == ARPHRD_TUNNEL || type == ARPHRD_IPGRE || type == ARPHRD_SIT)) {
    return false;
  }
  if (n == 16 && (type == ARPHRD_TUNNEL6 || type == ARPHRD_IP6GRE))
    return false;
  return std::any_of(p, p + n, [](std::uint8_t b) { return b != 0; });
}

Interface ParseLink(const nlmsghdr* h) {
  Interface rec;
  const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  rec.index = ifi->ifi_index;
  rec.flags = MapFlags(ifi->ifi_flags);
  int len = static_cast<int>(IFLA_PAYLOAD(h));
  for (auto* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(a));
    size_t n = RTA_PAYLOAD(a);
    switch (a->rta_type) {
      case IFLA_IFNAME:
        rec.name.assign(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), n));
        break;
      case IFLA_MTU:
        if (n >= sizeof(std::uint32_t)) {
          std::uint32_t mtu;
          std::memcpy(&mtu, data, sizeof mtu);
          rec.mtu = static_cast<int>(mtu);
        }
        break;
      case IFLA_ADDRESS:
        if (IsHardwareAddress(ifi->ifi_type, data, n))
          rec.hardware_addr.assign(data, data + n);
        break;
      default:
        break;
    }
  }
  return rec;
}

// The interface's own address: IFA_LOCAL where present (on a point-to-point
// link IFA_ADDRESS is the peer), else IFA_ADDRESS.
std::optional<Address> ParseAddress(const nlmsghdr* h) {
  const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
  size_t want = ifa->ifa_family == AF_INET    ? 4
                : ifa->ifa_family == AF_INET6 ? 16
                                              : 0;
  if (want == 0) return std::nullopt;
  const rtattr* local = nullptr;
  const rtattr* address = nullptr;
  int len = static_cast<int>(IFA_PAYLOAD(h));
  for (auto* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == IFA_LOCAL) local = a;
    if (a->rta_type == IFA_ADDRESS) address = a;
  }
  const rtattr* use = local != nullptr ? local : address;
  if (use == nullptr || RTA_PAYLOAD(use) != want) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(RTA_DATA(use));
  Address out;
  out.index = static_cast<int>(ifa->ifa_index);
  out.ip.bytes.assign(p, p + want);
  return out;
}

// Dumps one kernel table: sends a dump request of `type` for every address
// family (the request's family field stays AF_UNSPEC, zero) and returns what
// `parse` makes of each reply message of `reply_type` that holds a whole
// `Msg`; replies it gives nothing for are passed over.
template <typename Msg, typename Rec, typename Parse>
base::Result<std::vector<Rec>> DumpTable(int fd, std::uint16_t type,
                                         std::uint16_t reply_type,
                                         std::uint32_t seq, Parse parse) {
  struct {
    nlmsghdr h;
    Msg m;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof req.m);
  req.h.nlmsg_type = type;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = seq;
  std::vector<Rec> out;
  auto st = Exchange(fd, &req.h, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != reply_type || h->nlmsg_len < NLMSG_LENGTH(sizeof(Msg)))
      return;
    if (std::optional<Rec> rec = parse(h)) out.push_back(std::move(*rec));
  });
  if (!st) return st.error();
  return out;
}

base::Result<std::vector<Interface>> ListLinks(int fd) {
  return DumpTable<ifinfomsg, Interface>(
      fd, RTM_GETLINK, RTM_NEWLINK, 1,
      [](const nlmsghdr* h) { return std::optional<Interface>(ParseLink(h)); });
}

base::Result<std::vector<Address>> ListAddresses(int fd) {
  return DumpTable<ifaddrmsg, Address>(fd, RTM_GETADDR, RTM_NEWADDR, 2,
                                       ParseAddress);
}

// One link from the kernel: by index when `index` is not 0, else by name.
// nullopt when there is no such link (the kernel's ENODEV); the system's
// error for anything else.
base::Result<std::optional<Interface>> GetLink(int fd, int index,
                                               std::string_view name) {
  struct {
    nlmsghdr h;
    ifinfomsg m;
    // The IFLA_IFNAME attribute: its header and the name with its NUL.
    char attr[RTA_SPACE(IFNAMSIZ)];
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof req.m);
  req.h.nlmsg_type = RTM_GETLINK;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.h.nlmsg_seq = 3;
  req.m.ifi_index = index;
  if (index == 0) {
    auto* a = reinterpret_cast<rtattr*>(req.attr);
    a->rta_type = IFLA_IFNAME;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(name.size() + 1));
    std::memcpy(RTA_DATA(a), name.data(), name.size());
    req.h.nlmsg_len = NLMSG_ALIGN(req.h.nlmsg_len) + RTA_ALIGN(a->rta_len);
  }
  std::optional<Interface> rec;
  auto st = Exchange(fd, &req.h, [&](const nlmsghdr* h) {
    if (h->nlmsg_type == RTM_NEWLINK &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
      rec = ParseLink(h);
  });
  if (!st) {
    if (st.error().IsErrno(ENODEV)) return std::optional<Interface>();
    return st.error();
  }
  return rec;
}

// The bytes of the address that its text stands for: 4 for IPv4 (either
// form), 16 for IPv6, none for a length that is neither. Two addresses have
// the same textual form exactly when these bytes are equal.
std::span<const std::uint8_t> Canonical(const std::vector<std::uint8_t>& b) {
  static constexpr std::uint8_t kV4Mapped[12] = {0, 0, 0, 0, 0,    0,
                                                 0, 0, 0, 0, 0xff, 0xff};
  std::span<const std::uint8_t> all(b);
  if (b.size() == 4) return all;
  if (b.size() != 16) return {};
  if (std::equal(std::begin(kV4Mapped), std::end(kV4Mapped), b.begin()))
    return all.subspan(12);
  return all;
}

}  // namespace

base::Result<std::vector<Interface>> Interfaces() {
  auto fd = OpenNetlink();
  if (!fd) return fd.error();
  return ListLinks(fd->get());
}

base::Result<std::optional<Interface>> InterfaceByName(std::string_view name) {
  // No interface can have a name the kernel would refuse to look up (empty,
  // too long, with a NUL): none is there.
  if (name.empty() || name.size() >= IFNAMSIZ ||
      name.find('\0') != std::string_view::npos) {
    return std::optional<Interface>();
  }
  auto fd = OpenNetlink();
  if (!fd) return fd.error();
  auto rec = GetLink(fd->get(), 0, name);
  // The kernel finds a link by one of its alternative names too; the table
  // is looked up by the interface's own name only.
  if (rec && *rec && (*rec)->name != name) return std::optional<Interface>();
  return rec;
}

base::Result<Interface> FindInterfaceByIP(const IP& ip) {
  auto fd = OpenNetlink();
  if (!fd) return fd.error();
  auto not_found = [&] {
    return base::Error::New("no interface found with IP " + ip.String());
  };
  const std::span<const std::uint8_t> want = Canonical(ip.bytes);
  if (want.empty()) return not_found();
  // Addresses that cannot be listed leave every interface without any, so
  // the lookup ends in "not found" rather than a listing error.
  auto addrs = ListAddresses(fd->get());
  if (!addrs) return not_found();

  // The indexes of the interfaces holding the address, each once.
  std::vector<int> holders;
  for (const Address& a : *addrs) {
    const std::span<const std::uint8_t> have = Canonical(a.ip.bytes);
    if (std::equal(have.begin(), have.end(), want.begin(), want.end()))
      holders.push_back(a.index);
  }
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  if (holders.empty()) return not_found();
  if (holders.size() == 1) {
    // An interface removed since the address listing holds nothing now.
    auto rec = GetLink(fd->get(), holders[0], {});
    if (!rec) return rec.error();
    if (!*rec) return not_found();
    return std::move(**rec);
  }
  // Several hold it (the same address configured twice, or an IPv4 address
  // and its IPv4-mapped IPv6 form): the first in the link listing's order
  // wins, and the address dump lists the families one after the other, so
  // only the link listing gives that order.
  auto links = ListLinks(fd->get());
  if (!links) return links.error();
  for (Interface& rec : *links) {
    if (std::binary_search(holders.begin(), holders.end(), rec.index))
      return std::move(rec);
  }
  return not_found();
}

base::Result<Interface> GetDefaultGatewayInterface(const base::EnvLookup& env) {
  auto ip = GetPrivateIP4(env);
  if (!ip) return ip.error();
  return FindInterfaceByIP(*ip);
}

std::string FormatMAC(const std::vector<std::uint8_t>& addr) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < addr.size(); ++i) {
    if (i > 0) s.push_back(':');
    s.push_back(kHex[addr[i] >> 4]);
    s.push_back(kHex[addr[i] & 0xf]);
  }
  return s;
}

base::Result<std::vector<std::uint8_t>> ParseMAC(std::string_view text) {
  auto invalid = [&] {
    return base::Error::New("address " + std::string(text) +
                            ": invalid MAC address");
  };
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // n bytes take 3n-1 characters: "xx" and a separator between bytes.
  size_t n = (text.size() + 1) / 3;
  if (text.size() + 1 != 3 * n || (n != 6 && n != 8 && n != 20))
    return invalid();
  const char sep = text[2];
  if (sep != ':' && sep != '-') return invalid();
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    size_t at = 3 * i;
    if (i > 0 && text[at - 1] != sep) return invalid();
    int hi = nibble(text[at]);
    int lo = nibble(text[at + 1]);
    if (hi < 0 || lo < 0) return invalid();
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

base::Result<std::string> GetMacAddress(const base::EnvLookup& env) {
  auto iface = GetDefaultGatewayInterface(env);
  if (!iface)
    return base::Error::Wrap("unable to get default gateway interface",
                             iface.error());
  // Round trip through the parser: it rejects lengths that are no link-layer
  // address (none at all included).
  auto mac = ParseMAC(FormatMAC(iface->hardware_addr));
  if (!mac)
    return base::Error::Wrap("failed to parse MAC address", mac.error());
  std::string s;
  for (char c : FormatMAC(*mac)) {
    if (c != ':')
      s.push_back(
          static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return s;
}

}  // namespace lumor::utils
