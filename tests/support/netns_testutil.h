// Test helpers for probes that must not touch the host's network: private
// network namespaces owned by one thread each, a tiny DNS responder, a
// listener, and fixture roots written at run time.
//
// A network namespace made with unshare(CLONE_NEWNET) on a thread belongs to
// that thread (and to the processes and threads it starts); it disappears
// with the thread and its sockets, so nothing outlives a test, even one that
// fails or crashes.
#ifndef LUMOR_TESTS_SUPPORT_NETNS_TESTUTIL_H_
#define LUMOR_TESTS_SUPPORT_NETNS_TESTUTIL_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_binary.h"

namespace lumor::testsupport {

// A thread living in a network namespace of its own, with its loopback
// interface up unless asked otherwise. Work runs on it through Run(); the
// processes it starts are in the namespace too. Servers and sockets set up
// there live across calls.
class NetnsThread {
 public:
  explicit NetnsThread(bool loopback_up = true);
  ~NetnsThread();
  NetnsThread(const NetnsThread&) = delete;
  NetnsThread& operator=(const NetnsThread&) = delete;

  // False when the namespace could not be made (no privilege); why() says
  // what failed.
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // The thread's id, usable where a command wants a process in the namespace.
  pid_t tid() const { return tid_; }
  // Runs `fn` on the namespace's thread and waits for it to return.
  void Run(const std::function<void()>& fn);

 private:
  void Loop(bool loopback_up);
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  bool started_ = false;
  bool ok_ = false;
  std::string why_;
  pid_t tid_ = 0;
  std::thread thread_;
};

// What a namespace body reports: an empty text when every check held,
// otherwise one line per failed check. A text starting with kSkip means the
// namespace lacks something the check needs.
inline constexpr char kSkip[] = "SKIP: ";

struct NetnsOutcome {
  bool skipped = false;
  std::string failures;  // empty when all checks held (or skipped)
};

// Runs `body` on a NetnsThread in a new namespace whose loopback interface
// is still down, and drops the namespace afterwards. Skips when the namespace
// cannot be made (not root, no CAP_SYS_ADMIN). The body's commands and
// sockets are bounded by their own limits.
NetnsOutcome RunInNewNetns(const std::function<std::string()>& body);

// Runs `ip` with `args` in the calling thread's namespace; true on success,
// otherwise the output goes to `*out`.
bool Ip(const std::vector<std::string>& args, std::string* out);

// The IFF_* flags of interface `name` in the calling thread's namespace.
std::optional<unsigned> InterfaceFlags(const std::string& name);

// A UDP DNS responder bound to `address`:53 in the namespace of the thread
// that constructs it, served by a thread of its own. It answers every A query
// with kAnswerV4 and every AAAA query with kAnswerV6, whatever the name; a
// silent responder receives queries and never answers.
class TestDNSServer {
 public:
  static constexpr const char* kAnswerV4 = "192.0.2.10";
  static constexpr const char* kAnswerV6 = "2001:db8::10";

  TestDNSServer(const std::string& address, bool silent);
  ~TestDNSServer();
  TestDNSServer(const TestDNSServer&) = delete;
  TestDNSServer& operator=(const TestDNSServer&) = delete;

  bool ok() const { return fd_ >= 0; }
  struct Question {
    std::string name;
    int type = 0;
  };
  std::vector<Question> questions() const;

 private:
  void Serve();
  int fd_ = -1;
  bool silent_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Question> questions_;
  std::thread thread_;
};

// A TCP socket listening on `address`:`port` in the calling thread's
// namespace. The kernel completes connections into its backlog; nothing is
// accepted.
class TestListener {
 public:
  TestListener(const std::string& address, int port);
  ~TestListener();
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A fixture root made at run time under the system's temporary directory
// (its name holds the process id), removed with everything in it.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::filesystem::path& dir() const { return dir_; }
  // Writes `content` to the absolute system path `abs` under the root;
  // nullopt content removes the file.
  void Write(const std::string& abs, const std::optional<std::string>& content);

 private:
  std::filesystem::path dir_;
};

}  // namespace lumor::testsupport

// For use inside a namespace body that declares `std::string f;` and returns
// it.
#define NETNS_CHECK(cond, what)                                          \
  do {                                                                   \
    if (!(cond))                                                         \
      f += std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " + \
           #cond + ": " + (what) + "\n";                                 \
  } while (0)

// Runs `body` in a new namespace; skips the test when that is not possible,
// else expects every check of the body to have held.
#define EXPECT_IN_NEW_NETNS(...)                                      \
  do {                                                                \
    auto outcome_ = ::lumor::testsupport::RunInNewNetns(__VA_ARGS__); \
    if (outcome_.skipped) GTEST_SKIP() << outcome_.failures;          \
    EXPECT_EQ(outcome_.failures, "");                                 \
  } while (0)

#endif  // LUMOR_TESTS_SUPPORT_NETNS_TESTUTIL_H_
