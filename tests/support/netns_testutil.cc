/*
 * Gives tests private network namespaces, with small servers and files to use in them. A
 * NetnsThread owns its namespace: callers queue functions, the thread runs them in order, and each
 * caller blocks until its own has returned. Sockets and child processes take the namespace of the
 * thread that creates them, so the servers, `Ip` and `InterfaceFlags` act on the private network
 * only when used from within `Run`. A namespace or socket that cannot be set up leaves ok() false.
 */
#include "tests/support/netns_testutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace lumor::testsupport {

namespace {

using std::chrono::steady_clock;

bool SetLinkUp(const char* name, std::string* why) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok)
    *why = std::string("bringing ") + name + " up: " + std::strerror(errno);
  ::close(fd);
  return ok;
}

// `address` (IPv6 when it holds a colon, else IPv4) and `port` as a socket
// address in `*ss` of `*len` bytes; false when the address does not parse.
bool SocketAddress(const std::string& address, uint16_t port,
                   sockaddr_storage* ss, socklen_t* len) {
  *ss = {};
  if (address.find(':') == std::string::npos) {
    auto* sin = reinterpret_cast<sockaddr_in*>(ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sin->sin_addr) != 1)
      return false;
    *len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &sin6->sin6_addr) != 1)
      return false;
    *len = sizeof *sin6;
  }
  return true;
}

}  // namespace

// Returns only after Loop has published ok_, why_ and tid_; they do not change afterwards, which
// is why the accessors read them without the lock.
NetnsThread::NetnsThread(bool loopback_up) {
  thread_ = std::thread([this, loopback_up] { Loop(loopback_up); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return started_; });
}

// Loop drains tasks still queued before it honours stop_, and the join keeps the mutex and queue
// alive until it has ended.
NetnsThread::~NetnsThread() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void NetnsThread::Loop(bool loopback_up) {
  bool ok = false;
  std::string why;
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  } else {
    ok = !loopback_up || SetLinkUp("lo", &why);
  }
  {
    std::lock_guard lock(mu_);
    ok_ = ok;
    why_ = why;
    tid_ = ::gettid();
    started_ = true;
  }
  cv_.notify_all();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      // Taken out of the queue so that it runs without mu_ held; the wrapper made by Run locks mu_
      // itself.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// Does nothing when the namespace could not be set up, so results that `fn` would fill stay as
// they were. Calling it from a task on the same thread would block forever, because that thread
// would be waiting for itself.
void NetnsThread::Run(const std::function<void()>& fn) {
  if (!ok_) return;
  bool done = false;
  {
    std::lock_guard lock(mu_);
    // Capturing by reference works because this frame stays alive until `done` is seen.
    tasks_.push_back([&] {
      fn();
      std::lock_guard inner(mu_);
      done = true;
      // Loop and the callers of Run share one condition variable, so notify_all is needed to reach
      // the right waiter.
      cv_.notify_all();
    });
  }
  cv_.notify_all();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done; });
}

bool Ip(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  Finished r = RunBounded(argv, Environ(), std::chrono::seconds(10));
  if (!r.started) {
    // Not on PATH (a user's PATH may lack the system directories).
    argv[0] = "/usr/sbin/ip";
    r = RunBounded(argv, Environ(), std::chrono::seconds(10));
  }
  // A run that was killed or never started has exit_code -1, so only a normal exit with 0 counts;
  // `*out` is left untouched then.
  if (r.exit_code == 0) return true;
  *out = "ip";
  for (const auto& a : args) *out += " " + a;
  *out += r.timed_out ? ": no end within 10 s: "
                      : ": exit status " + std::to_string(r.exit_code) + ": ";
  *out += r.out + r.err;
  return false;
}

NetnsOutcome RunInNewNetns(const std::function<std::string()>& body) {
  NetnsOutcome out;
  NetnsThread ns(/*loopback_up=*/false);
  if (!ns.ok()) {
    out.skipped = true;
    out.failures = kSkip + ns.why();
    return out;
  }
  std::string text;
  ns.Run([&] { text = body(); });
  if (text.rfind(kSkip, 0) == 0) out.skipped = true;
  out.failures = std::move(text);
  return out;
}

std::optional<unsigned> InterfaceFlags(const std::string& name) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  std::optional<unsigned> flags;
  // Goes through unsigned short so that a set top bit is not sign-extended: 0x8000 stays 0x8000
  // instead of becoming 0xFFFF8000.
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0)
    flags = static_cast<unsigned short>(ifr.ifr_flags);
  ::close(fd);
  return flags;
}

TestDNSServer::TestDNSServer(const std::string& address, bool silent)
    : silent_(silent) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!SocketAddress(address, 53, &ss, &len)) return;
  const int family = ss.ss_family;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  thread_ = std::thread([this] { Serve(); });
}

// Serve notices the flag after at most one 50 ms poll; joining before the close keeps it from
// using a closed descriptor.
TestDNSServer::~TestDNSServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<TestDNSServer::Question> TestDNSServer::questions() const {
  std::lock_guard lock(mu_);
  return questions_;
}

void TestDNSServer::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    unsigned char req[1500];
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(fd_, req, sizeof req, 0,
                           reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 12) continue;

    // The first question: labels up to the root, then type and class.
    size_t off = 12;
    std::string name;
    bool bad = false;
    while (off < static_cast<size_t>(n)) {
      unsigned len = req[off++];
      if (len == 0) break;
      // The two top bits would mark a compression pointer, which is not followed; the other test
      // keeps the label inside the datagram.
      if ((len & 0xC0) != 0 || off + len > static_cast<size_t>(n)) {
        bad = true;
        break;
      }
      if (!name.empty()) name.push_back('.');
      name.append(reinterpret_cast<const char*>(req + off), len);
      off += len;
    }
    if (bad || off + 4 > static_cast<size_t>(n)) continue;
    const int qtype = (req[off] << 8) | req[off + 1];
    off += 4;
    {
      std::lock_guard lock(mu_);
      questions_.push_back({name, qtype});
    }
    if (silent_) continue;

    // Copies the header and first question only; additional records of the query are left out, so
    // their counts are cleared below.
    std::vector<unsigned char> resp(req, req + off);
    resp[2] =
        static_cast<unsigned char>(0x80 | (req[2] & 0x79));  // QR, opcode, RD
    resp[3] = 0x80;                                          // RA, no error
    resp[4] = 0;
    resp[5] = 1;  // one question
    resp[8] = resp[9] = resp[10] = resp[11] = 0;
    unsigned char rdata[16];
    size_t rdlen = 0;
    if (qtype == 1) {
      ::inet_pton(AF_INET, kAnswerV4, rdata);
      rdlen = 4;
    } else if (qtype == 28) {
      ::inet_pton(AF_INET6, kAnswerV6, rdata);
      rdlen = 16;
    }
    // Query types other than A and AAAA get a reply with no error and no answers.
    resp[6] = 0;
    resp[7] = rdlen != 0 ? 1 : 0;
    if (rdlen != 0) {
      // 0xC00C points back to the name at offset 12; then come the type, class 1 (IN), a TTL of 60
      // seconds and the data length. The A reply to the example above has 33 + 12 + 4 = 49 bytes.
      const unsigned char rr[] = {0xC0,
                                  0x0C,
                                  static_cast<unsigned char>(qtype >> 8),
                                  static_cast<unsigned char>(qtype),
                                  0,
                                  1,
                                  0,
                                  0,
                                  0,
                                  60,
                                  0,
                                  static_cast<unsigned char>(rdlen)};
      resp.insert(resp.end(), rr, rr + sizeof rr);
      resp.insert(resp.end(), rdata, rdata + rdlen);
    }
    ::sendto(fd_, resp.data(), resp.size(), 0,
             reinterpret_cast<sockaddr*>(&from), from_len);
  }
}

TestListener::TestListener(const std::string& address, int port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!SocketAddress(address, static_cast<uint16_t>(port), &ss, &len)) return;
  const int family = ss.ss_family;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

TestListener::~TestListener() {
  if (fd_ >= 0) ::close(fd_);
}

TempRoot::TempRoot() {
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("lan_test." + std::to_string(::getpid()) + "." +
          std::to_string(counter++));
  // Clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

TempRoot::~TempRoot() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempRoot::Write(const std::string& abs,
                     const std::optional<std::string>& content) {
  // Joining an absolute path would discard dir_, so its root is stripped first: /etc/hosts ends up
  // at etc/hosts below dir_.
  std::filesystem::path p = dir_ / std::filesystem::path(abs).relative_path();
  if (!content) {
    std::filesystem::remove(p);
    return;
  }
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << *content;
}

}  // namespace lumor::testsupport
