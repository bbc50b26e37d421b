// Test helpers for probes that must not touch the host's network: private
// network namespaces owned by one thread each, bounded child processes, a
// tiny DNS responder, and fixture roots written at run time.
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

#include "internal/utils/exec.h"

namespace lumor::testsupport {

// A thread living in a network namespace of its own, with its loopback
// interface up. Work runs on it through Run().
class NetnsThread {
 public:
  NetnsThread();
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
  void Loop();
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

// Runs a program (looked up on PATH) with `args` in the calling thread's
// namespaces, stdin from /dev/null, collecting standard output and error
// together. A program still running after `limit` is killed. The result's
// error is absent exactly when the program exited with status 0.
utils::CmdResult RunBounded(
    const std::string& name, const std::vector<std::string>& args,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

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

#endif  // LUMOR_TESTS_SUPPORT_NETNS_TESTUTIL_H_
