// The process floor of the run's required work: what one run of the self-test
// in bench/run.sh's loopback-only namespace must ask of the kernel and of its
// two libraries, made by plain calls in the run's order and with its waits,
// and nothing else: no parsing, no records, no checks, no report built. The
// self-test's CPU, page faults, peak RSS and instructions beyond this are the
// cost of its own code; the budgets of make bench are ratios to it.
//
// What it mirrors, taken from a trace of such a run:
//   start-up  the print task's thread; the executable's path; /etc/os-release
//             three times; the data directory and its log file opened twice
//             and listed once; the time zone; the first /proc/stat sample;
//             the sampler's thread; the process's stat file around a 10 ms
//             wait, /proc/stat around another; the disk and network counters;
//             the route probe (a UDP connect, which sends nothing)
//   snapshot  twice, 500 ms apart: the process's stat file, /proc/stat,
//             /proc/diskstats, /proc/net/dev, /proc/meminfo, the route probe,
//             /proc/net/route, /etc/resolv.conf, one DNS lookup (A and AAAA,
//             two tries, a fresh c-ares channel), the power supply directory
//             with the attributes of each supply that the run reads, and the
//             CPU governor
//   output    three records, each to standard output and to the log file;
//             a table on standard error and a report on standard output
// Left out as work the self-test does but its behaviour does not ask for:
// the reads of /proc/self/status (the live-task count and the memory
// figures can come from elsewhere) and the check that the process's stat
// file exists before it is first read.
// Every file is opened, checked with fstat and read to its end, as the
// self-test reads it. Of what it reads, only the disk counters are kept: the
// rates of the next reading need every counted device's previous counters
// (ReadDiskStats).
//
// With `--routed IFACE GATEWAY` it is the floor of a run on a device whose
// default route leaves through IFACE (bench/run.sh's interface rows): the
// default interface looked up at start-up and in each snapshot (one address
// dump and a request for that one link), the link looked up by name for the
// wired details and for the up state, the link's wireless entry, speed and
// duplex, /proc/net/arp, the search for ping on PATH and the TCP probe of
// GATEWAY (refused there at once). What it asks of the kernel for the
// interface table does not grow with the number of interfaces beyond the
// address dump: that is the kernel work such a run needs.
//
// It sends nothing off the machine wherever it runs: the route probe
// connects to 127.0.0.1 and the lookups ask 127.0.0.1, whatever
// /etc/resolv.conf names; the TCP probe goes to GATEWAY only. The log file is
// floor.log in $LUMOR_DATA (the current directory when unset).
#include <ares.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "idle_thread.h"

namespace {

char g_buf[16384];

void Sleep(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Reads a file to its end; the contents are dropped.
void ReadFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (read(fd, g_buf, sizeof g_buf) > 0) {
    }
  }
  close(fd);
}

void RouteProbe() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

void ListDir(const char* path) {
  DIR* d = opendir(path);
  if (d == nullptr) return;
  while (readdir(d) != nullptr) {
  }
  closedir(d);
}

// Reads a small file into g_buf, NUL-terminated; its length, or -1.
ssize_t ReadSmall(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    n = read(fd, g_buf, sizeof g_buf - 1);
    if (n >= 0) g_buf[n] = '\0';
    while (n >= 0 && read(fd, g_buf + n, 1) > 0) {
    }
  }
  close(fd);
  return n;
}

// The power-supply class: each supply's type, then what the run reads for
// that type (mains: online; battery: capacity and status).
void ReadSupplies() {
  DIR* d = opendir("/sys/class/power_supply");
  if (d == nullptr) return;
  char path[512];
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    auto attr = [&](const char* name) {
      std::snprintf(path, sizeof path, "/sys/class/power_supply/%s/%s",
                    e->d_name, name);
      return ReadSmall(path);
    };
    if (attr("type") < 0) continue;
    if (std::strncmp(g_buf, "Mains", 5) == 0) {
      attr("online");
    } else if (std::strncmp(g_buf, "Battery", 7) == 0) {
      attr("capacity");
      attr("status");
    }
  }
  closedir(d);
}

// The disk counters as the rates need them: the previous reading of every
// counted device (one with any of its eleven counters not zero), its name
// and its bytes read and written, kept from one reading to the next; each
// reading is made into the spare one, sized like the last, so that the
// previous one stays whole until it has been read to its end. The devices
// are matched with the previous reading's by their place (the kernel lists
// them in the same order each time). What the run keeps beyond this is its
// own cost.
struct Disk {
  std::uint64_t read, written;
  std::uint32_t name_at, name_size;
};
struct DiskReading {
  std::vector<Disk> disks;
  std::string names;
};
DiskReading g_disks, g_disks_spare;
volatile std::uint64_t g_disk_bytes;  // the sum of the differences, kept

// One row of /proc/diskstats: major, minor, name, then the counters.
void DiskRow(const char* p, const char* end, DiskReading& out) {
  constexpr int kFields = 14;
  const char* field[kFields];
  std::size_t size[kFields];
  int n = 0;
  while (n < kFields) {
    while (p != end && *p == ' ') ++p;
    if (p == end) break;
    field[n] = p;
    while (p != end && *p != ' ') ++p;
    size[n] = static_cast<std::size_t>(p - field[n]);
    ++n;
  }
  if (n < kFields) return;
  bool any = false;
  for (int i = 3; i < kFields; ++i)
    any = any || size[i] != 1 || field[i][0] != '0';
  if (!any) return;
  auto number = [&](int i) {
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < size[i]; ++j)
      v = v * 10 + static_cast<std::uint64_t>(field[i][j] - '0');
    return v;
  };
  out.disks.push_back({number(5) * 512, number(9) * 512,
                       static_cast<std::uint32_t>(out.names.size()),
                       static_cast<std::uint32_t>(size[2])});
  out.names.append(field[2], size[2]);
}

// /proc/diskstats read to its end, a row at a time, into the spare reading,
// which then becomes the previous one.
void ReadDiskStats() {
  const int fd =
      open("/proc/diskstats", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  DiskReading& r = g_disks_spare;
  r.disks.clear();
  r.names.clear();
  r.disks.reserve(g_disks.disks.size());
  r.names.reserve(g_disks.names.size());
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::size_t kept = 0;  // the start of a row the last read cut
    for (;;) {
      const ssize_t got = read(fd, g_buf + kept, sizeof g_buf - kept);
      if (got <= 0) break;
      const char* p = g_buf;
      const char* const end = g_buf + kept + got;
      while (const void* nl = std::memchr(p, '\n', end - p)) {
        DiskRow(p, static_cast<const char*>(nl), r);
        p = static_cast<const char*>(nl) + 1;
      }
      kept = static_cast<std::size_t>(end - p);
      std::memmove(g_buf, p, kept);
    }
    if (kept > 0) DiskRow(g_buf, g_buf + kept, r);
  }
  close(fd);
  const DiskReading& old = g_disks;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < r.disks.size() && i < old.disks.size(); ++i) {
    const Disk& d = r.disks[i];
    const Disk& o = old.disks[i];
    if (std::string_view(r.names).substr(d.name_at, d.name_size) ==
        std::string_view(old.names).substr(o.name_at, o.name_size))
      bytes += (d.read - o.read) + (d.written - o.written);
  }
  g_disk_bytes = bytes;
  std::swap(g_disks, g_disks_spare);
}

// The data directory checked and opened, its log file checked and opened for
// appending: the log file's descriptor, or -1.
int OpenLog(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return -1;
  const int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  fstatat(dfd, "floor.log", &st, AT_SYMLINK_NOFOLLOW);
  const int fd =
      openat(dfd, "floor.log",
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) fstat(fd, &st);
  close(dfd);
  return fd;
}

void OnLookup(void* done, int, int, ares_addrinfo* res) {
  *static_cast<bool*>(done) = true;
  if (res != nullptr) ares_freeaddrinfo(res);
}

void Lookup() {
  ares_options opts{};
  opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_IGNTC;
  opts.timeout = 1000;
  opts.tries = 2;
  opts.ndots = 1;
  char lookups[] = "b";
  opts.lookups = lookups;
  ares_channel ch = nullptr;
  if (ares_init_options(&ch, &opts,
                        ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
                            ARES_OPT_NDOTS | ARES_OPT_LOOKUPS) != ARES_SUCCESS)
    return;
  if (ares_set_servers_csv(ch, "127.0.0.1") == ARES_SUCCESS) {
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    bool done = false;
    ares_getaddrinfo(ch, "example.com", nullptr, &hints, OnLookup, &done);
    // At most 3 s of polls: the lookup's own tries end it long before.
    for (int i = 0; i < 60 && !done; ++i) {
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      const int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
      pollfd pfds[ARES_GETSOCK_MAXNUM];
      nfds_t n = 0;
      for (int s = 0; s < ARES_GETSOCK_MAXNUM; ++s) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, s)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, s)) events |= POLLOUT;
        if (events != 0) pfds[n++] = pollfd{socks[s], events, 0};
      }
      if (n == 0) break;
      poll(pfds, n, 50);
      for (nfds_t k = 0; k < n; ++k) {
        const bool r = (pfds[k].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool w = (pfds[k].revents & POLLOUT) != 0;
        ares_process_fd(ch, r ? pfds[k].fd : ARES_SOCKET_BAD,
                        w ? pfds[k].fd : ARES_SOCKET_BAD);
      }
      // Timeouts and retries.
      if (!done) ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
  }
  ares_destroy(ch);
}

// The default route's interface and gateway; empty: the run has none.
std::string g_iface;
std::string g_gateway;

// One netlink request on a socket of its own, its replies read to the end
// of a dump or to the one reply of a get; the contents are dropped.
void Netlink(std::uint16_t type, bool dump, const std::string& name) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return;
  }
  struct {
    nlmsghdr h;
    ifinfomsg m;
    char attr[RTA_SPACE(16)];
  } req{};
  req.h.nlmsg_len =
      NLMSG_LENGTH(type == RTM_GETADDR ? sizeof(ifaddrmsg) : sizeof(ifinfomsg));
  req.h.nlmsg_type = type;
  req.h.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  req.h.nlmsg_seq = 1;
  if (!name.empty() && name.size() < 16) {
    auto* a = reinterpret_cast<rtattr*>(req.attr);
    a->rta_type = IFLA_IFNAME;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(name.size() + 1));
    std::memcpy(RTA_DATA(a), name.data(), name.size());
    req.h.nlmsg_len = NLMSG_ALIGN(req.h.nlmsg_len) + RTA_ALIGN(a->rta_len);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    close(fd);
    return;
  }
  // A bounded number of datagrams: a dump of 100,000 addresses fits.
  for (int i = 0; i < 100000; ++i) {
    const ssize_t n = recv(fd, g_buf, sizeof g_buf, 0);
    if (n <= 0 || !dump) break;
    bool done = false;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(g_buf);
         NLMSG_OK(h, static_cast<unsigned>(len)); h = NLMSG_NEXT(h, len)) {
      done =
          done || h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR;
    }
    if (done) break;
  }
  close(fd);
}

// The default interface: the addresses once, then the one link.
void DefaultInterface() {
  if (g_iface.empty()) return;
  Netlink(RTM_GETADDR, true, "");
  Netlink(RTM_GETLINK, false, g_iface);
}

// A TCP connection to the gateway's port 80, refused at once there.
void TcpProbe() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, g_gateway.c_str(), &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
      errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 2000);
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  }
  close(fd);
}

void Snapshot(const char* pid_stat, const std::string& path_ping) {
  ReadFile(pid_stat);
  ReadFile("/proc/stat");
  ReadDiskStats();
  ReadFile("/proc/net/dev");
  ReadFile("/proc/meminfo");
  RouteProbe();
  if (!g_iface.empty()) {
    const std::string sys = "/sys/class/net/" + g_iface;
    struct stat st;
    DefaultInterface();
    stat((sys + "/wireless").c_str(), &st);
    Netlink(RTM_GETLINK, false, g_iface);  // the wired details' MTU
    ReadFile((sys + "/speed").c_str());
    ReadFile((sys + "/duplex").c_str());
  }
  ReadFile("/proc/net/route");
  if (!g_iface.empty()) {
    struct stat st;
    ReadFile("/proc/net/arp");
    stat(path_ping.c_str(), &st);
    TcpProbe();
  }
  ReadFile("/etc/resolv.conf");
  Lookup();
  if (!g_iface.empty()) Netlink(RTM_GETLINK, false, g_iface);  // up state
  ReadSupplies();
  ReadFile("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
}

void Record(int log_fd, size_t len) {
  std::memset(g_buf, 'x', len);
  g_buf[len - 1] = '\n';
  (void)!write(STDOUT_FILENO, g_buf, len);
  if (log_fd >= 0) (void)!write(log_fd, g_buf, len);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--routed") {
    g_iface = argv[2];
    g_gateway = argv[3];
  } else if (argc != 1) {
    std::fprintf(stderr,
                 "usage: bench_floor_process_work [--routed IFACE GATEWAY]\n");
    return 2;
  }
  // ping looked for in the first directory of PATH, as the run looks (only
  // a run with a gateway pings).
  std::string path_ping;
  if (const char* path = std::getenv("PATH");
      path != nullptr && !g_iface.empty()) {
    path_ping = path;
    path_ping = path_ping.substr(0, path_ping.find(':')) + "/ping";
  }
  if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return 1;
  // The run's ping-summary and wireless patterns are compiled only for a
  // tool's output; one compile and match stand for RE2 as in the libs floor.
  RE2 pattern(R"(time=([\d.]+) ms)");
  std::string ms;
  const bool matched =
      RE2::PartialMatch("64 bytes: time=0.061 ms", pattern, &ms);

  if (!bench::StartIdleThread()) return 1;  // print task
  char exe[4096];
  (void)!readlink("/proc/self/exe", exe, sizeof exe);
  for (int i = 0; i < 3; ++i) ReadFile("/etc/os-release");
  const char* env = std::getenv("LUMOR_DATA");
  const std::string dir = env != nullptr && *env != '\0' ? env : ".";
  int log_fd = OpenLog(dir);
  if (log_fd >= 0) close(log_fd);
  ReadFile("/etc/localtime");
  log_fd = OpenLog(dir);
  ListDir(dir.c_str());
  Record(log_fd, 256);

  ReadFile("/proc/stat");
  if (!bench::StartIdleThread()) return 1;  // sampler
  char pid_stat[64];
  std::snprintf(pid_stat, sizeof pid_stat, "/proc/%d/stat", getpid());
  ReadFile(pid_stat);
  Sleep(10);
  ReadFile(pid_stat);
  ReadFile("/proc/stat");
  Sleep(10);
  ReadFile("/proc/stat");
  ReadDiskStats();
  ReadFile("/proc/net/dev");
  RouteProbe();
  DefaultInterface();
  Record(log_fd, 264);
  Record(log_fd, 202);

  Snapshot(pid_stat, path_ping);
  Sleep(500);
  Snapshot(pid_stat, path_ping);

  std::memset(g_buf, ' ', 3715);
  (void)!write(STDERR_FILENO, g_buf, 3715);
  // The report: one block of its size on standard output, with the match
  // in it so that the pattern's work is kept.
  const std::string_view got = matched ? std::string_view(ms) : "-";
  std::memset(g_buf, ' ', 6518);
  std::memcpy(g_buf, got.data(), std::min<std::size_t>(got.size(), 64));
  g_buf[6517] = '\n';
  (void)!write(STDOUT_FILENO, g_buf, 6518);
  return 0;
}
