// lab_netd: the gateway side of the simulated-device lab.
//
//   lab_netd dns --listen IP [--answer4 IP] [--answer6 IP6] [--silent]
//                [--log FILE] [--ready FILE] [--lifetime SECONDS]
//   lab_netd tcp --listen IP --port N [--log FILE] [--ready FILE]
//                [--lifetime SECONDS]
//
// "dns" is a tiny authoritative-for-everything DNS server on UDP port 53: it
// answers every A query with --answer4 and every AAAA query with --answer6
// (other types get an empty NOERROR answer). With --silent it reads the
// queries and never answers, which is what a dead resolver looks like from
// the device. "tcp" accepts connections on one port and closes them at once.
//
// Both write one line per query or connection to --log, create --ready once
// their socket is bound, and exit by themselves after --lifetime seconds
// (default 300) so that a lab whose clean-up never ran cannot leave them
// behind for long. They only ever bind to the address they are given, which
// the lab creates inside its own network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumor::lab {
namespace {

struct Flags {
  std::string mode;
  std::string listen;
  std::string answer4;
  std::string answer6;
  bool silent = false;
  int port = 53;
  std::string log;
  std::string ready;
  int lifetime_s = 300;
};

int Usage() {
  std::fputs(
      "usage: lab_netd dns --listen IP [--answer4 IP] [--answer6 IP6] "
      "[--silent]\n"
      "                    [--log FILE] [--ready FILE] [--lifetime SECONDS]\n"
      "       lab_netd tcp --listen IP --port N [--log FILE] [--ready FILE]\n"
      "                    [--lifetime SECONDS]\n",
      stderr);
  return 2;
}

std::optional<int> ParseInt(std::string_view s, int lo, int hi) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi)
    return std::nullopt;
  return v;
}

std::optional<Flags> ParseFlags(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Flags f;
  f.mode = argv[1];
  if (f.mode != "dns" && f.mode != "tcp") return std::nullopt;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&]() -> const char* {
      return i + 1 < argc ? argv[++i] : nullptr;
    };
    const char* v = nullptr;
    if (a == "--silent") {
      f.silent = true;
      continue;
    }
    if ((v = next()) == nullptr) return std::nullopt;
    if (a == "--listen") {
      f.listen = v;
    } else if (a == "--answer4") {
      f.answer4 = v;
    } else if (a == "--answer6") {
      f.answer6 = v;
    } else if (a == "--log") {
      f.log = v;
    } else if (a == "--ready") {
      f.ready = v;
    } else if (a == "--port") {
      auto p = ParseInt(v, 1, 65535);
      if (!p) return std::nullopt;
      f.port = *p;
    } else if (a == "--lifetime") {
      auto p = ParseInt(v, 1, 24 * 3600);
      if (!p) return std::nullopt;
      f.lifetime_s = *p;
    } else {
      return std::nullopt;
    }
  }
  if (f.listen.empty()) return std::nullopt;
  return f;
}

class LogFile {
 public:
  explicit LogFile(const std::string& path)
      : f_(path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {}
  ~LogFile() {
    if (f_ != nullptr) std::fclose(f_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  void Line(const std::string& s) {
    if (f_ == nullptr) return;
    std::fprintf(f_, "%s\n", s.c_str());
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
};

bool TouchReady(const std::string& path) {
  if (path.empty()) return true;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

int BoundSocket(int type, const std::string& ip, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
    std::fprintf(stderr, "lab_netd: bad IPv4 address %s\n", ip.c_str());
    return -1;
  }
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("lab_netd: socket");
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "lab_netd: bind %s:%d: %s\n", ip.c_str(), port,
                 std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Milliseconds left until `end`, at least 0.
int MsLeft(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

std::string TypeName(std::uint16_t t) {
  switch (t) {
    case 1:
      return "A";
    case 28:
      return "AAAA";
    default:
      return "TYPE" + std::to_string(t);
  }
}

struct Question {
  std::string name;  // dotted, for the log
  std::uint16_t type = 0;
  size_t end = 0;  // offset just past the question
};

// Parses the first question of a query. Compressed names are not expected in
// a query and are rejected, as is anything that runs past the datagram.
std::optional<Question> ParseQuestion(const std::uint8_t* msg, size_t len) {
  if (len < 12 || Get16(msg + 4) < 1) return std::nullopt;
  Question q;
  size_t off = 12;
  for (int labels = 0; labels < 128; ++labels) {
    if (off >= len) return std::nullopt;
    std::uint8_t n = msg[off++];
    if (n == 0) {
      if (off + 4 > len) return std::nullopt;
      q.type = Get16(msg + off);
      q.end = off + 4;
      if (q.name.empty()) q.name = ".";
      return q;
    }
    if (n > 63 || off + n > len) return std::nullopt;
    if (!q.name.empty()) q.name += '.';
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<char>(msg[off + i]);
      q.name += (c > 32 && c < 127) ? c : '?';
    }
    off += n;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> BuildAnswer(const std::uint8_t* msg,
                                      const Question& q,
                                      const std::vector<std::uint8_t>& rdata) {
  std::vector<std::uint8_t> out;
  out.reserve(q.end + 16 + rdata.size());
  std::uint16_t qflags = Get16(msg + 2);
  bool standard_query = ((qflags >> 11) & 0xf) == 0;
  std::uint16_t flags =
      0x8000 | (qflags & 0x7800) | 0x0400 | (qflags & 0x0100) | 0x0080;
  if (!standard_query) flags |= 4;  // NOTIMP
  Put16(out, Get16(msg));           // id
  Put16(out, flags);
  Put16(out, 1);                                           // QDCOUNT
  Put16(out, (standard_query && !rdata.empty()) ? 1 : 0);  // ANCOUNT
  Put16(out, 0);                                           // NSCOUNT
  Put16(out, 0);                                           // ARCOUNT
  out.insert(out.end(), msg + 12, msg + q.end);
  if (standard_query && !rdata.empty()) {
    Put16(out, 0xc00c);  // the name of the question
    Put16(out, q.type);
    Put16(out, 1);  // IN
    Put16(out, 0);
    Put16(out, 60);  // TTL
    Put16(out, static_cast<std::uint16_t>(rdata.size()));
    out.insert(out.end(), rdata.begin(), rdata.end());
  }
  return out;
}

int RunDns(const Flags& f) {
  std::vector<std::uint8_t> a4, a6;
  if (!f.answer4.empty()) {
    a4.resize(4);
    if (inet_pton(AF_INET, f.answer4.c_str(), a4.data()) != 1) return Usage();
  }
  if (!f.answer6.empty()) {
    a6.resize(16);
    if (inet_pton(AF_INET6, f.answer6.c_str(), a6.data()) != 1) return Usage();
  }
  int fd = BoundSocket(SOCK_DGRAM, f.listen, f.port);
  if (fd < 0) return 1;
  LogFile log(f.log);
  if (!TouchReady(f.ready)) return 1;
  auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(f.lifetime_s);
  std::uint8_t buf[1500];
  for (int left = MsLeft(end); left > 0; left = MsLeft(end)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0,
                         reinterpret_cast<sockaddr*>(&peer), &plen);
    if (n <= 0) continue;
    auto q = ParseQuestion(buf, static_cast<size_t>(n));
    if (!q) {
      log.Line("malformed " + std::to_string(n) + " bytes");
      continue;
    }
    log.Line(std::string(f.silent ? "dropped " : "query ") + TypeName(q->type) +
             " " + q->name);
    if (f.silent) continue;
    const std::vector<std::uint8_t> none;
    const auto& rdata = q->type == 1 ? a4 : q->type == 28 ? a6 : none;
    auto reply = BuildAnswer(buf, *q, rdata);
    sendto(fd, reply.data(), reply.size(), 0,
           reinterpret_cast<sockaddr*>(&peer), plen);
  }
  close(fd);
  return 0;
}

int RunTcp(const Flags& f) {
  int fd = BoundSocket(SOCK_STREAM, f.listen, f.port);
  if (fd < 0) return 1;
  if (listen(fd, 16) != 0) {
    std::perror("lab_netd: listen");
    close(fd);
    return 1;
  }
  LogFile log(f.log);
  if (!TouchReady(f.ready)) return 1;
  auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(f.lifetime_s);
  for (int left = MsLeft(end); left > 0; left = MsLeft(end)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    int c =
        accept4(fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (c < 0) continue;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    log.Line(std::string("accept ") + ip + " port " + std::to_string(f.port));
    close(c);
  }
  close(fd);
  return 0;
}

}  // namespace
}  // namespace lumor::lab

int main(int argc, char** argv) {
  auto flags = lumor::lab::ParseFlags(argc, argv);
  if (!flags) return lumor::lab::Usage();
  return flags->mode == "dns" ? lumor::lab::RunDns(*flags)
                              : lumor::lab::RunTcp(*flags);
}
