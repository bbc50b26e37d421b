// The lookup runs c-ares on the caller's thread: the channel is configured
// completely by hand (so it never reads /etc/resolv.conf, /etc/hosts,
// LOCALDOMAIN or HOSTALIASES), its sockets come from the dialer below, and a
// poll loop drives it until the answer, the 3-second limit or the caller's
// context ends it.
#include "internal/utils/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "internal/utils/net_dial.h"

namespace lumor::utils {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::chrono::seconds kLookupLimit(3);
constexpr std::chrono::seconds kDialLimit(2);
// c-ares' own retry schedule: a first try of 1 s, then one more of 2 s; the
// lookup limit above ends it first in any case.
constexpr int kQueryTimeoutMs = 1000;
constexpr int kQueryTries = 2;
// How often the loop looks at the context when c-ares has nothing sooner.
constexpr milliseconds kContextPoll(50);

// The dial function of the lookup: every socket c-ares wants is a UDP socket
// connected to the resolver, whatever address it names.
struct Dialer {
  SockAddr target;
  std::string target_text;
  const base::Context* ctx = nullptr;
  std::optional<base::Error> last_error;

  void Fail(const base::Error& e) {
    last_error = base::Error::Wrap("dial udp " + target_text, e);
    errno = e.sys_errno() != 0 ? e.sys_errno() : EIO;
  }
};

ares_socket_t DialSocket(int /*family*/, int type, int /*protocol*/,
                         void* user) {
  auto* d = static_cast<Dialer*>(user);
  // Truncated answers are accepted (ARES_FLAG_IGNTC), so c-ares never asks for
  // a stream; refuse one rather than hand it a datagram socket it would
  // misread.
  if ((type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) != SOCK_DGRAM) {
    d->Fail(base::Error::FromErrno(EPROTONOSUPPORT, "socket"));
    return ARES_SOCKET_BAD;
  }
  auto fd = OpenSocket(d->target, SOCK_DGRAM);
  if (!fd) {
    d->Fail(fd.error());
    return ARES_SOCKET_BAD;
  }
  return fd->release();
}

int DialConnect(ares_socket_t fd, const sockaddr* /*addr*/,
                ares_socklen_t /*len*/, void* user) {
  auto* d = static_cast<Dialer*>(user);
  std::chrono::nanoseconds limit = kDialLimit;
  if (auto deadline = d->ctx->Deadline()) {
    limit = std::min<std::chrono::nanoseconds>(limit,
                                               *deadline - steady_clock::now());
  }
  if (auto st = ConnectWithin(fd, d->target, limit); !st) {
    d->Fail(st.error());
    return -1;
  }
  return 0;
}

int CloseSocket(ares_socket_t fd, void* /*user*/) { return ::close(fd); }

ares_ssize_t RecvFrom(ares_socket_t fd, void* buf, size_t len, int flags,
                      sockaddr* from, ares_socklen_t* from_len,
                      void* /*user*/) {
  return ::recvfrom(fd, buf, len, flags, from, from_len);
}

ares_ssize_t SendV(ares_socket_t fd, const iovec* iov, int iovcnt,
                   void* /*user*/) {
  return ::writev(fd, iov, iovcnt);
}

const ares_socket_functions kDialFunctions = {DialSocket, CloseSocket,
                                              DialConnect, RecvFrom, SendV};

struct LookupState {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addrs;
};

void OnLookup(void* arg, int status, int /*timeouts*/, ares_addrinfo* res) {
  auto* st = static_cast<LookupState*>(arg);
  st->done = true;
  st->status = status;
  if (res == nullptr) return;
  for (ares_addrinfo_node* n = res->nodes; n != nullptr; n = n->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* src = nullptr;
    if (n->ai_family == AF_INET) {
      src = &reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr;
    } else if (n->ai_family == AF_INET6) {
      src = &reinterpret_cast<const sockaddr_in6*>(n->ai_addr)->sin6_addr;
    }
    if (src != nullptr &&
        ::inet_ntop(n->ai_family, src, text, sizeof text) != nullptr) {
      st->addrs.emplace_back(text);
    }
  }
  ares_freeaddrinfo(res);
}

// Destroys the channel on every way out. ares_destroy runs the pending
// callback (with ARES_EDESTRUCTION), so the state it writes must outlive this.
struct ChannelGuard {
  ares_channel ch = nullptr;
  ~ChannelGuard() {
    if (ch != nullptr) ares_destroy(ch);
  }
};

std::optional<base::Error> LibraryInit() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  if (status != ARES_SUCCESS) {
    return base::Error::New(std::string("c-ares initialisation: ") +
                            ares_strerror(status));
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::vector<std::string>> customResolve(
    const base::Context& ctx, const std::string& resolver,
    const std::string& host) {
  base::ScopedContext lookup(ctx, kLookupLimit);
  const std::string prefix = "lookup " + host;

  if (auto err = LibraryInit()) return base::Error::Wrap(prefix, *err);

  Dialer dialer;
  dialer.ctx = &lookup.context();
  dialer.target_text = JoinHostPort(resolver, "53");
  auto target = ParseNumericTarget(dialer.target_text);
  if (!target)
    return base::Error::Wrap(prefix + ": dial udp " + dialer.target_text,
                             target.error());
  dialer.target = *target;

  LookupState state;
  ChannelGuard channel;

  // Every field that c-ares would otherwise take from resolv.conf, the
  // environment or the host name is set, so it reads none of them.
  ares_options opts{};
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
             ARES_OPT_NDOTS | ARES_OPT_UDP_PORT | ARES_OPT_TCP_PORT |
             ARES_OPT_SERVERS | ARES_OPT_DOMAINS | ARES_OPT_LOOKUPS |
             ARES_OPT_SORTLIST | ARES_OPT_NOROTATE;
  opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_IGNTC;
  opts.timeout = kQueryTimeoutMs;
  opts.tries = kQueryTries;
  opts.ndots = 1;
  opts.udp_port = 53;
  opts.tcp_port = 53;
  opts.servers = nullptr;  // set below, with IPv6 support
  opts.nservers = 0;
  opts.domains = nullptr;
  opts.ndomains = 0;
  char lookups[] = "b";  // DNS only, no hosts file
  opts.lookups = lookups;
  opts.sortlist = nullptr;
  opts.nsort = 0;
  if (int st = ares_init_options(&channel.ch, &opts, mask);
      st != ARES_SUCCESS) {
    channel.ch = nullptr;
    return base::Error::New(prefix + ": " + ares_strerror(st));
  }
  ares_set_socket_functions(channel.ch, &kDialFunctions, &dialer);

  // The server entry only tells c-ares where answers come from; the dialer
  // decides where sockets go (c-ares' server list cannot hold an IPv6 zone).
  ares_addr_port_node server{};
  server.family = target->family();
  if (server.family == AF_INET) {
    std::memcpy(&server.addr.addr4,
                &reinterpret_cast<const sockaddr_in*>(target->get())->sin_addr,
                sizeof server.addr.addr4);
  } else {
    std::memcpy(
        &server.addr.addr6,
        &reinterpret_cast<const sockaddr_in6*>(target->get())->sin6_addr,
        sizeof server.addr.addr6);
  }
  server.udp_port = 53;
  server.tcp_port = 53;
  if (int st = ares_set_servers_ports(channel.ch, &server);
      st != ARES_SUCCESS) {
    return base::Error::New(prefix + ": " + ares_strerror(st));
  }

  // Nothing goes out for a caller whose context has already ended.
  if (auto err = lookup.context().Err()) return base::Error::Wrap(prefix, *err);

  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;  // A and AAAA
  // No RFC 6724 sorting: it would open probe sockets outside the dialer.
  hints.ai_flags = ARES_AI_NOSORT;
  ares_getaddrinfo(channel.ch, host.c_str(), nullptr, &hints, OnLookup, &state);

  while (!state.done) {
    if (auto err = lookup.context().Err())
      return base::Error::Wrap(prefix, *err);

    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel.ch, socks, ARES_GETSOCK_MAXNUM);
    pollfd pfds[ARES_GETSOCK_MAXNUM];
    nfds_t npfds = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events == 0) continue;
      pfds[npfds++] = pollfd{socks[i], events, 0};
    }

    // Wake for c-ares' next retry, the lookup deadline, or a look at the
    // context, whichever comes first.
    milliseconds wait = kContextPoll;
    if (auto deadline = lookup.context().Deadline()) {
      auto left =
          std::chrono::ceil<milliseconds>(*deadline - steady_clock::now());
      wait = std::clamp(left, milliseconds(0), wait);
    }
    timeval maxtv{0, static_cast<suseconds_t>(wait.count() * 1000)};
    timeval tv{};
    const timeval* next = ares_timeout(channel.ch, &maxtv, &tv);
    const int timeout_ms =
        static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);

    int n = ::poll(pfds, npfds, timeout_ms);
    if (n < 0 && errno != EINTR) {
      return base::Error::Wrap(prefix, base::Error::FromErrno(errno, "poll"));
    }
    bool any = false;
    for (nfds_t i = 0; n > 0 && i < npfds && !state.done; ++i) {
      if (pfds[i].revents == 0) continue;
      any = true;
      const bool readable =
          (pfds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (pfds[i].revents & POLLOUT) != 0;
      ares_process_fd(channel.ch, readable ? pfds[i].fd : ARES_SOCKET_BAD,
                      writable ? pfds[i].fd : ARES_SOCKET_BAD);
    }
    // Nothing ready: let c-ares handle its timeouts and retries.
    if (!any && !state.done)
      ares_process_fd(channel.ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }

  if (state.status != ARES_SUCCESS || state.addrs.empty()) {
    std::string why =
        prefix + " on " + dialer.target_text + ": " +
        (state.status != ARES_SUCCESS ? ares_strerror(state.status)
                                      : "no addresses found");
    if (dialer.last_error) return base::Error::Wrap(why, *dialer.last_error);
    return base::Error::New(why);
  }
  return std::move(state.addrs);
}

}  // namespace lumor::utils
