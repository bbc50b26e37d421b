// Runs the real metricstest binary in a network namespace of its own that
// has only a loopback interface (unshare -n), so nothing it probes can leave
// the machine, and checks the structure of what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <re2/re2.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/metricstest/checks.h"
#include "pkg/base/platform.h"

namespace lumor::metricstest {
namespace {

struct Finished {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  std::string out, err;
};

// What the child's standard output or error is.
enum class Stream {
  kCaptured,  // a pipe read to its end
  kGone,      // a pipe whose reading end is closed at once: writes get EPIPE
  kClosed,    // no descriptor at all
  kTerminal,  // a pseudo-terminal (raw, 80 columns) read to its end
};

// Opens a pseudo-terminal pair in raw mode, 80 columns wide: fds[0] the
// master (read by the test), fds[1] the terminal the child writes to.
bool OpenTerminal(int fds[2]) {
  fds[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (fds[0] < 0 || ::grantpt(fds[0]) != 0 || ::unlockpt(fds[0]) != 0 ||
      ::ptsname_r(fds[0], name, sizeof name) != 0) {
    return false;
  }
  fds[1] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fds[1] < 0) return false;
  termios t{};
  ::tcgetattr(fds[1], &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fds[1], TCSANOW, &t);
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  return ::ioctl(fds[1], TIOCSWINSZ, &ws) == 0;
}

// Runs argv with exactly `env`, with standard output and error as given
// (captured ones collected), for at most `limit`; a child still running then
// is killed and reaped.
Finished RunBounded(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env,
                    std::chrono::seconds limit,
                    Stream out_mode = Stream::kCaptured,
                    Stream err_mode = Stream::kCaptured) {
  Finished f;
  const Stream modes[2] = {out_mode, err_mode};
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  auto close_all = [&] {
    for (auto& p : pipes) {
      for (int& fd : p) {
        if (fd >= 0) close(fd);
        fd = -1;
      }
    }
  };
  for (int i = 0; i < 2; ++i) {
    if (modes[i] == Stream::kTerminal) {
      if (!OpenTerminal(pipes[i])) {
        close_all();
        return f;
      }
    } else if (modes[i] != Stream::kClosed && pipe2(pipes[i], O_CLOEXEC) != 0) {
      close_all();
      return f;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  for (int i = 0; i < 2; ++i) {
    if (modes[i] == Stream::kClosed) {
      posix_spawn_file_actions_addclose(&fa, i + 1);
    } else {
      posix_spawn_file_actions_adddup2(&fa, pipes[i][1], i + 1);
    }
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The child starts with SIGPIPE at its default action whatever this
  // process does with it, so the command has to deal with it itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  for (int i = 0; i < 2; ++i) {
    if (pipes[i][1] >= 0) close(pipes[i][1]);
    pipes[i][1] = -1;
    if (modes[i] == Stream::kGone && pipes[i][0] >= 0) {
      close(pipes[i][0]);
      pipes[i][0] = -1;
    }
  }
  if (rc != 0) {
    close_all();
    return f;
  }
  f.started = true;

  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{pipes[0][0], POLLIN, 0}, {pipes[1][0], POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  int open_fds = (fds[0].fd >= 0) + (fds[1].fd >= 0);
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      f.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A terminal's master reads EIO once the child's side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return f;
    if (!f.timed_out && std::chrono::steady_clock::now() >= deadline) {
      f.timed_out = true;
      kill(pid, SIGKILL);
    }
    usleep(10'000);
  }
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    f.err += "killed by signal " + std::to_string(WTERMSIG(status));
  return f;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos;
       start = at + 1) {
    out.push_back(text.substr(start, at - start));
  }
  out.push_back(text.substr(start));
  return out;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("metricstest-e2e-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    env_ = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME=" + dir_.string(), "LUMOR_HOME=" + dir_.string(),
            "LUMOR_DATA=" + dir_.string()};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Skips the test when no network namespace can be made here.
  bool CanUnshare() {
    Finished probe =
        RunBounded({"unshare", "-n", "true"}, env_, std::chrono::seconds(20));
    return probe.started && probe.exit_code == 0;
  }

  // The command (behind its emulator in a cross build).
  std::vector<std::string> Command() const {
    std::vector<std::string> argv;
    std::string emulator = METRICSTEST_EMULATOR;
    if (!emulator.empty()) {
      for (auto& part : Split(emulator, '|')) argv.push_back(part);
    }
    argv.push_back(METRICSTEST_BINARY);
    return argv;
  }

  // The command in a network namespace of its own.
  std::vector<std::string> CommandLine() const {
    std::vector<std::string> argv = {"unshare", "-n"};
    for (auto& part : Command()) argv.push_back(part);
    return argv;
  }

  std::filesystem::path dir_;
  std::vector<std::string> env_;
};

TEST_F(EndToEndTest, LoopbackOnlyRun) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  Finished run = RunBounded(CommandLine(), env_, std::chrono::seconds(120));
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out) << run.err;
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // On a pipe there is no progress line: no carriage return, no escape.
  EXPECT_EQ(run.err.find_first_of("\r\x1b"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("snapshot 1/2"), std::string::npos) << run.err;

  // Standard error: the table after whatever start-up wrote, then the
  // summary line.
  std::vector<std::string> err = Split(run.err, '\n');
  const std::string rule =
      "-------- ------------------------------ ---------- "
      "------------------------------ "
      "----------";
  size_t at = 0;
  while (at < err.size() && err[at] != rule) ++at;
  ASSERT_LT(at, err.size()) << run.err;
  ASSERT_GE(at, 2u);
  EXPECT_EQ(err[at - 1].rfind("ID       METRIC", 0), 0u);
  EXPECT_EQ(err[at - 2], "");
  std::vector<std::string> rows(err.begin() + static_cast<long>(at) + 1,
                                err.end());
  ASSERT_GE(rows.size(), kCheckCount + 4) << run.err;
  // 38 rows, an empty line, the summary, two line ends.
  EXPECT_EQ(rows[kCheckCount], "");
  std::string summary = rows[kCheckCount + 1];
  EXPECT_EQ(rows[kCheckCount + 2], "");
  EXPECT_EQ(rows[kCheckCount + 3], "");
  EXPECT_EQ(rows.size(), kCheckCount + 4) << run.err;

  int ok = 0, total = 0;
  std::vector<std::string> row_ids;
  for (size_t i = 0; i < kCheckCount; ++i) {
    std::string id, status;
    ASSERT_TRUE(RE2::PartialMatch(rows[i], R"(^(\S+)\s)", &id)) << rows[i];
    row_ids.push_back(id);
    if (rows[i].find(" N/A        - ") != std::string::npos) continue;
    ++total;
    if (rows[i].find(" OK         ") != std::string::npos) ++ok;
  }
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(summary, std::to_string(ok) + "/" + std::to_string(total) +
                         " on linux/" + base::kArchName + " (" + u.nodename +
                         ")");

  // Standard output: log records one per line, then the indented report;
  // its first line is a lone "{".
  size_t start = run.out.rfind("\n{\n");
  start = start == std::string::npos ? 0 : start + 1;
  ASSERT_EQ(run.out.compare(start, 2, "{\n"), 0) << run.out;
  ASSERT_EQ(run.out.back(), '\n');
  nlohmann::ordered_json doc;
  ASSERT_NO_THROW(doc = nlohmann::ordered_json::parse(run.out.substr(start)))
      << run.out;
  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.size(), 47u);
  EXPECT_EQ(doc.begin().key(), "os");
  EXPECT_EQ((--doc.end()).key(), "results");
  EXPECT_EQ(doc["os"], "linux");
  EXPECT_EQ(doc["arch"], base::kArchName);
  EXPECT_EQ(doc["hostname"], u.nodename);
  EXPECT_TRUE(RE2::FullMatch(doc["time"].get<std::string>(),
                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
  // The uptime covers at least the two snapshots 500 ms apart.
  EXPECT_GE(doc["proc_uptime_ns"].get<std::int64_t>(), 500'000'000);
  ASSERT_TRUE(doc["results"].is_array());
  ASSERT_EQ(doc["results"].size(), kCheckCount);
  for (size_t i = 0; i < kCheckCount; ++i) {
    EXPECT_EQ(doc["results"][i]["id"], row_ids[i]) << i;
  }

  // The memory figures come from the kernel's summary, which the namespace
  // shares with the host.
  EXPECT_GT(doc["system_mem_total_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_GT(doc["system_mem_used_pct"].get<double>(), 0);
  for (size_t i : {4u, 5u, 6u}) {  // 1.3a, 1.3b, 1.3c
    EXPECT_EQ(doc["results"][i]["status"], "OK") << doc["results"][i].dump();
  }
  // Rates are always OK.
  for (size_t i : {7u, 8u, 9u, 10u})
    EXPECT_EQ(doc["results"][i]["status"], "OK");
}

// With standard error on a terminal, a progress line is drawn while the
// snapshots run and erased before the table; standard output, a pipe, gets
// no trace of it, and the table after the erase is laid out as on a pipe.
TEST_F(EndToEndTest, ProgressLineOnATerminalOnly) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  Finished run = RunBounded(CommandLine(), env_, std::chrono::seconds(120),
                            Stream::kCaptured, Stream::kTerminal);
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out) << run.err;
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const std::string erase = "\r\x1b[K";
  const std::string ellipsis = " \xe2\x80\xa6";
  for (const std::string stage : {"snapshot 1/2", "snapshot 2/2"}) {
    EXPECT_NE(run.err.find(erase + stage + ellipsis + "\r"), std::string::npos)
        << run.err;
  }
  // The statistics package tells its slow steps; the power profile tool runs
  // in every snapshot.
  EXPECT_NE(run.err.find(erase + "snapshot 2/2: running powerprofilesctl get" +
                         ellipsis + "\r"),
            std::string::npos)
      << run.err;
  // Each drawing erases the one before; the last erase stands right before
  // the table, after which the terminal gets only the table and summary.
  size_t last = run.err.rfind(erase);
  ASSERT_NE(last, std::string::npos);
  const std::string table = run.err.substr(last + erase.size());
  EXPECT_EQ(table.rfind("\nID       METRIC", 0), 0u) << run.err;
  EXPECT_EQ(table.find_first_of("\r\x1b"), std::string::npos) << table;
  std::vector<std::string> lines = Split(table, '\n');
  EXPECT_EQ(lines.size(), 3 + kCheckCount + 4) << table;
  EXPECT_NE(table.find(" on linux/"), std::string::npos);
  // Every drawn line fits in 79 columns.
  for (size_t at = 0; (at = run.err.find(erase, at)) != std::string::npos;) {
    at += erase.size();
    size_t end = run.err.find('\r', at);
    if (end == std::string::npos) break;
    std::string drawn = run.err.substr(at, end - at);
    size_t columns = 0;
    for (unsigned char c : drawn) columns += (c & 0xc0) != 0x80;
    EXPECT_LE(columns, 79u) << drawn;
  }

  EXPECT_EQ(run.out.find_first_of("\r\x1b"), std::string::npos);
  EXPECT_EQ(run.out.find("snapshot 1/2"), std::string::npos);
  size_t at = run.out.rfind("\n{\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  nlohmann::json doc =
      nlohmann::json::parse(run.out.substr(at + 1), nullptr, false);
  EXPECT_TRUE(doc.is_object() && doc.size() == 47u);
}

std::optional<std::string> Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every line of `log` is one JSON record; the messages, in order.
std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> msgs;
  std::vector<std::string> lines = Split(log, '\n');
  EXPECT_EQ(lines.back(), "") << "the log does not end with a line end";
  lines.pop_back();
  for (const auto& line : lines) {
    nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
    if (!rec.is_object() || !rec.contains("msg")) {
      ADD_FAILURE() << "not a log record: " << line;
      continue;
    }
    msgs.push_back(rec["msg"].get<std::string>());
  }
  return msgs;
}

// One run of `argv` with standard output and error as given: it ends
// normally, the streams that are there get their part, and the agent log in
// `dir` holds every record and nothing else (a closed standard output is
// /dev/null, which takes every record), or nothing at all when standard
// output's reader is gone.
void CheckStreams(const std::vector<std::string>& argv,
                  const std::vector<std::string>& env,
                  const std::filesystem::path& dir, Stream out, Stream err) {
  std::filesystem::remove(dir / "agent.log");
  Finished run = RunBounded(argv, env, std::chrono::seconds(120), out, err);
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  if (err == Stream::kCaptured) {
    EXPECT_NE(run.err.find("\n-------- ---"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" on linux/"), std::string::npos) << run.err;
  }
  if (out == Stream::kCaptured) {
    size_t at = run.out.rfind("\n{\n");
    ASSERT_NE(at, std::string::npos) << run.out;
    nlohmann::json doc =
        nlohmann::json::parse(run.out.substr(at + 1), nullptr, false);
    EXPECT_TRUE(doc.is_object() && doc.size() == 47u);
  }
  auto log = Slurp(dir / "agent.log");
  ASSERT_TRUE(log.has_value());
  if (out == Stream::kGone) {
    // Each record goes to standard output first and on to the file only
    // once standard output took it: with the reader gone, none does.
    EXPECT_EQ(*log, "");
    return;
  }
  std::vector<std::string> msgs = LogMessages(*log);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.front(), "Default logger set");
  EXPECT_EQ(msgs.back().rfind("Default interface: ", 0), 0u) << msgs.back();
}

// A standard stream that is closed, or whose reader went away
// (metricstest | head -0), must not stop the run, and must not send what
// was meant for it anywhere else: the agent log holds records only.
TEST_F(EndToEndTest, ClosedOrAbandonedStandardStreams) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  struct Case {
    const char* name;
    Stream out, err;
  };
  const Case cases[] = {
      {"both readers gone", Stream::kGone, Stream::kGone},
      {"output closed", Stream::kClosed, Stream::kCaptured},
      {"error closed", Stream::kCaptured, Stream::kClosed},
      {"both closed", Stream::kClosed, Stream::kClosed},
      {"output reader gone", Stream::kGone, Stream::kCaptured},
      {"error reader gone", Stream::kCaptured, Stream::kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckStreams(CommandLine(), env_, dir_, c.out, c.err);
  }
}

// A data directory that cannot be made or written: the failure is reported
// on standard error, the records still reach standard output and the run
// goes on to its report.
TEST_F(EndToEndTest, UnusableDataDirectory) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  std::ofstream(dir_ / "blocker") << "a file where a directory should be";
  const std::string under_file = (dir_ / "blocker" / "data").string();
  const std::string read_only = (dir_ / "read-only").string();
  std::filesystem::create_directories(read_only);

  struct Case {
    const char* name;
    std::string data_dir;
    std::vector<std::string> prefix;  // ahead of the command line
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"under a plain file",
       under_file,
       {},
       {"Failed to create log directory '" + under_file + "' : mkdir " +
            (dir_ / "blocker").string() + ": Not a directory",
        "Failed to open log file '" + under_file + "/agent.log' : open " +
            under_file + "/agent.log: Not a directory"}},
      // A read-only file system, as on a device whose root is mounted
      // read-only; the mount lives in a mount namespace of the run's own.
      {"on a read-only file system",
       read_only,
       {"unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
        "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", read_only},
       {"Failed to open log file '" + read_only + "/agent.log' : open " +
        read_only + "/agent.log: Read-only file system"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = env_;
    for (auto& e : env) {
      if (e.rfind("LUMOR_DATA=", 0) == 0) e = "LUMOR_DATA=" + c.data_dir;
    }
    std::vector<std::string> argv = {"unshare", "-n", "--"};
    argv.insert(argv.end(), c.prefix.begin(), c.prefix.end());
    for (const auto& part : Command()) argv.push_back(part);
    Finished run = RunBounded(argv, env, std::chrono::seconds(120));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const auto& m : c.messages) {
      EXPECT_NE(run.err.find(m), std::string::npos) << m << "\n" << run.err;
    }
    EXPECT_NE(run.err.find(" on linux/"), std::string::npos) << run.err;
    // Records, then the report.
    size_t at = run.out.rfind("\n{\n");
    ASSERT_NE(at, std::string::npos) << run.out;
    std::vector<std::string> msgs = LogMessages(run.out.substr(0, at + 1));
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.front(), "Default logger set");
    nlohmann::json doc =
        nlohmann::json::parse(run.out.substr(at + 1), nullptr, false);
    EXPECT_TRUE(doc.is_object() && doc.size() == 47u);
    EXPECT_FALSE(std::filesystem::exists(c.data_dir + "/agent.log"));
  }
}

}  // namespace
}  // namespace lumor::metricstest
