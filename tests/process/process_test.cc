// Runs the real metricstest binary in a network namespace of its own that
// has only a loopback interface (unshare -n), so nothing it probes can leave
// the machine, and checks the structure of what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <re2/re2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/metricstest/checks.h"
#include "internal/settings/version.h"
#include "pkg/base/fs.h"
#include "pkg/base/platform.h"
#include "tests/support/process_testing.h"
#include "tests/support/run_binary.h"

namespace lumor::metricstest {
namespace {

// The command counts its heap objects, except in sanitizer builds: their
// run times keep operator new to themselves, so the figure is not measured
// (0, and an Error record for the unsupported metric in each snapshot).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapObjectsCounted = false;
#else
constexpr bool kHeapObjectsCounted = true;
#endif

using testsupport::Finished;
using testsupport::RunBounded;
using testsupport::Stream;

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
  bool CanUnshare() { return testsupport::CanUnshareNetwork(); }

  // The command (behind its emulator in a cross build).
  std::vector<std::string> Command() const {
    return testsupport::CommandUnderTest();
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
  if (kHeapObjectsCounted) {
    EXPECT_GT(doc["proc_objects"].get<std::int64_t>(), 0);
  } else {
    EXPECT_EQ(doc["proc_objects"].get<std::int64_t>(), 0);
  }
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
  if (auto pty = testsupport::OpenPty(80); !pty) {
    GTEST_SKIP() << "no terminal can be opened here: " << pty.error().message();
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

// Standard output of a whole run: the log records, the first of them
// "Default logger set", then the report, one JSON object of 47 keys.
void ExpectRecordsThenReport(const std::string& out) {
  size_t at = out.rfind("\n{\n");
  ASSERT_NE(at, std::string::npos) << out;
  std::vector<std::string> msgs = LogMessages(out.substr(0, at + 1));
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.front(), "Default logger set");
  nlohmann::json doc =
      nlohmann::json::parse(out.substr(at + 1), nullptr, false);
  EXPECT_TRUE(doc.is_object() && doc.size() == 47u);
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
  if (!kHeapObjectsCounted) {
    // Each snapshot's Error record for the heap objects.
    for (int i = 0; i < 2 && !msgs.empty(); ++i) {
      EXPECT_EQ(msgs.back(),
                "metric heap.live_allocations no longer supported");
      msgs.pop_back();
    }
    ASSERT_FALSE(msgs.empty());
  }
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
    ASSERT_NO_FATAL_FAILURE(ExpectRecordsThenReport(run.out));
    EXPECT_FALSE(std::filesystem::exists(c.data_dir + "/agent.log"));
  }
}

// The agent log as found in a data directory that another user can write
// to: a link or a FIFO in place of "agent.log" is neither followed nor
// waited on. The file is refused like one that cannot be opened, the
// records still reach standard output and the run ends with its report.
TEST_F(EndToEndTest, LinksAndFifosInPlaceOfTheLog) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  namespace fs = std::filesystem;
  const fs::path data = dir_ / "data", log = data / "agent.log";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<void()> check;  // after the run
  };
  const Case cases[] = {
      {"dangling link",
       [&] { fs::create_symlink(elsewhere / "created-by-root", log); },
       [&] {
         EXPECT_FALSE(fs::exists(elsewhere / "created-by-root"));
         EXPECT_TRUE(fs::is_symlink(log));
       }},
      {"link to a file",
       [&] {
         std::ofstream(elsewhere / "secret") << "secret\n";
         fs::permissions(elsewhere / "secret",
                         fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(elsewhere / "secret", log);
       },
       [&] {
         EXPECT_EQ(Slurp(elsewhere / "secret"), "secret\n");
         EXPECT_EQ(fs::status(elsewhere / "secret").permissions(),
                   fs::perms::owner_read | fs::perms::owner_write);
         EXPECT_TRUE(fs::is_symlink(log));
       }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0666), 0); },
       [&] { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log))); }},
  };
  std::vector<std::string> env = env_;
  for (auto& e : env) {
    if (e.rfind("LUMOR_DATA=", 0) == 0) e = "LUMOR_DATA=" + data.string();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::remove_all(elsewhere);
    fs::create_directories(data);
    fs::create_directories(elsewhere);
    c.plant();
    // A normal run takes about a second; a run stuck on the FIFO is ended
    // at the bound.
    Finished run = RunBounded(CommandLine(), env, std::chrono::seconds(60));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out) << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string refused = "Failed to open log file '" + log.string();
    EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" on linux/"), std::string::npos) << run.err;
    ASSERT_NO_FATAL_FAILURE(ExpectRecordsThenReport(run.out));
    c.check();
    // Nothing else appeared in the data directory but the writers' lock
    // file.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(data))
      names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"agent.log", "agent.log.lock"}));
  }
}

// A data directory path far longer than the system's limit (60 KB, 30,000
// levels): refused with the usual message, nothing created, memory stays
// small and the run ends with its report.
TEST_F(EndToEndTest, DataDirectoryPathBeyondTheSystemLimit) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  const std::filesystem::path deep_root = dir_ / "deep";
  std::filesystem::create_directories(deep_root);
  std::string deep = deep_root.string();
  while (deep.size() < 60'000) deep += "/a";
  std::vector<std::string> env = env_;
  for (auto& e : env) {
    if (e.rfind("LUMOR_DATA=", 0) == 0) e = "LUMOR_DATA=" + deep;
  }
  Finished run = RunBounded(CommandLine(), env, std::chrono::seconds(120));
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out);
  // Standard error repeats the 60 KB path: only its ends are shown.
  auto ends = [](const std::string& s) {
    return s.size() <= 600
               ? s
               : s.substr(0, 300) + "..." + s.substr(s.size() - 300);
  };
  EXPECT_EQ(run.exit_code, 0) << ends(run.err);
  EXPECT_NE(run.err.find("Failed to create log directory '" + deep +
                         "' : mkdir " + deep + ": File name too long"),
            std::string::npos)
      << ends(run.err);
  EXPECT_NE(run.err.find(" on linux/"), std::string::npos);
  size_t at = run.out.rfind("\n{\n");
  ASSERT_NE(at, std::string::npos);
  nlohmann::json doc =
      nlohmann::json::parse(run.out.substr(at + 1), nullptr, false);
  EXPECT_TRUE(doc.is_object() && doc.size() == 47u);
  // No directory was made below the root of the deep path.
  EXPECT_TRUE(std::filesystem::is_empty(deep_root));
  // The largest child this test process has waited for (the runs above,
  // a few megabytes each) stayed small.
  rusage ru{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, 256 * 1024) << "peak RSS in KiB";
}

// Runs argv with standard output a pipe that a parent left non-blocking and
// whose reader is slow: it waits `first_read` before it reads, then takes
// `chunk` bytes every `pause`. The pipe holds one page only, so the report
// cannot go in at once. Standard error is discarded. A run still going
// after `limit` is killed.
Finished RunWithSlowNonBlockingReader(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env,
                                      std::chrono::milliseconds first_read,
                                      std::size_t chunk,
                                      std::chrono::milliseconds pause,
                                      std::chrono::seconds limit) {
  Finished f;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return f;
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  if (rc != 0) {
    close(p[0]);
    return f;
  }
  f.started = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::this_thread::sleep_for(first_read);
  std::string buf(chunk, '\0');
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      f.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{p[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    ssize_t got = read(p[0], buf.data(), buf.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    f.out.append(buf.data(), static_cast<size_t>(got));
    std::this_thread::sleep_for(pause);
  }
  close(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  return f;
}

// A slow reader on a non-blocking standard output gets the whole report,
// and the run still ends with status 0.
TEST_F(EndToEndTest, SlowReaderOfANonBlockingStandardOutput) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  Finished run = RunWithSlowNonBlockingReader(
      CommandLine(), env_, std::chrono::milliseconds(300), 256,
      std::chrono::milliseconds(5), std::chrono::seconds(120));
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  size_t at = run.out.rfind("\n{\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  nlohmann::ordered_json doc =
      nlohmann::ordered_json::parse(run.out.substr(at + 1), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << run.out.size() << " bytes:\n" << run.out;
  EXPECT_EQ(doc.size(), 47u);
  ASSERT_TRUE(doc["results"].is_array());
  EXPECT_EQ(doc["results"].size(), kCheckCount);
  // Every record reached the agent log too.
  auto log = Slurp(dir_ / "agent.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(*log, run.out.substr(0, at + 1));
}

// The device's network inside a test's namespace: an interface with a
// default route (a veth pair whose other end is in the same namespace), and
// for a WiFi device a fresh sysfs with a wireless/ directory on the
// interface.
const std::string kWiredDevice =
    "ip link set lo up && "
    "ip link add dev0 type veth peer name dev0p && "
    "ip addr add 10.213.9.20/24 dev dev0 && ip link set dev0 up && "
    "ip link set dev0p up && ip route add default via 10.213.9.1";
const std::string kWiFiDevice =
    kWiredDevice +
    " && mount -t sysfs sysfs /sys && mount -t tmpfs tmpfs "
    "/sys/class/net/dev0 && mkdir /sys/class/net/dev0/wireless";

// One run of the command with a stand-in tool first on PATH.
struct ToolRun {
  Finished run;
  int pgid = 0;                // the tool's process group (and process id)
  std::vector<int> live;       // what is left of that group afterwards
  int left = 0;                // processes the tool left behind (LeaveBehind)
  std::vector<int> left_live;  // those of them still there afterwards
};

// The report at the end of standard output `out` has the stand-in
// powerprofilesctl's answer: power_profile "balanced" and row 1.6c OK with it.
void ExpectProfileBalanced(const std::string& out) {
  size_t at = out.rfind("\n{\n");
  ASSERT_NE(at, std::string::npos) << out;
  nlohmann::json doc =
      nlohmann::json::parse(out.substr(at + 1), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << out;
  EXPECT_EQ(doc["power_profile"], "balanced");
  nlohmann::json row;
  for (const auto& result : doc["results"])
    if (result["id"] == "1.6c") row = result;
  EXPECT_EQ(row["status"], "OK") << row.dump();
  EXPECT_EQ(row["value"], "balanced") << row.dump();
}

// Whether the command can make itself a child subreaper, and so reach what
// a tool started outside its process group. A user-mode emulator (a cross
// build's command) refuses PR_SET_CHILD_SUBREAPER: there such processes go
// to init and only the tool's group is killed.
bool CommandIsASubreaper() {
  return testsupport::CommandUnderTest().size() == 1;
}

// Shell lines for a stand-in tool that leave a process behind, attached as
// `how` says: in the tool's group, after a double fork (reparented to the
// command) or in a session of its own; holding the tool's standard output
// or not. The process records its pid in `dir`/left.<how>.<the tool's pid>,
// which the tool waits for (up to 10 s). RunWithTool reads every such record.
std::string LeaveBehind(const std::filesystem::path& dir,
                        const std::string& how, bool holds_output) {
  // The tool's own $$ in the file name, expanded by the tool's shell.
  std::string slug = how;
  std::replace(slug.begin(), slug.end(), ' ', '-');
  const std::string file = (dir / ("left." + slug + ".")).string() + "$$";
  const std::string child =
      "sh -c 'echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 600' "
      "sh " +
      file + (holds_output ? "" : " >/dev/null 2>&1");
  std::string start;
  if (how == "group") start = child + " &";
  if (how == "double fork") start = "( " + child + " & )";
  if (how == "session") start = "setsid -f " + child;
  return start + "\ni=0; while [ ! -s " + file + " ] && [ $i -lt 1000 ]; " +
         "do sleep 0.01; i=$((i+1)); done\n";
}

// Runs the command in network and mount namespaces of its own, after the
// shell commands `setup`, behind the words of `wrapper` (a program that
// changes the state it starts the command with), with `body` as the shell
// script of a stand-in `tool`. The script's first lines record its process
// group (its own id) in a file; ToolRun says what is left of that group
// after the run, looked for up to 10 s and killed then. No core files.
ToolRun RunWithTool(const std::filesystem::path& dir,
                    std::vector<std::string> env, const std::string& tool,
                    const std::string& body, const std::string& setup,
                    const std::vector<std::string>& wrapper = {}) {
  std::filesystem::create_directories(dir / "bin");
  const std::filesystem::path pgid_file = dir / "tool.pgid";
  std::filesystem::remove(pgid_file);
  const std::filesystem::path script = dir / "bin" / tool;
  std::ofstream(script) << "#!/bin/sh\n"
                        << "echo $$ > " << pgid_file << ".tmp\n"
                        << "mv " << pgid_file << ".tmp " << pgid_file << "\n"
                        << body;
  ::chmod(script.c_str(), 0755);
  for (auto& e : env) {
    if (e.rfind("PATH=", 0) == 0)
      e = "PATH=" + (dir / "bin").string() + ":" + e.substr(5);
  }
  std::vector<std::string> argv = {
      "unshare",
      "-n",
      "-m",
      "--propagation",
      "private",
      "--",
      "/bin/sh",
      "-c",
      "ulimit -c 0 && " + (setup.empty() ? "" : setup + " && ") + "exec \"$@\"",
      "sh"};
  for (const auto& part : wrapper) argv.push_back(part);
  for (const auto& part : testsupport::CommandUnderTest()) argv.push_back(part);
  ToolRun r;
  r.run = RunBounded(argv, env, std::chrono::seconds(60));
  std::filesystem::remove(script);

  if (auto text = Slurp(pgid_file)) r.pgid = std::atoi(text->c_str());
  // What the tool left behind: gone when the run ended (each is killed and
  // reaped before the command ends); look for up to 10 s all the same.
  std::vector<std::filesystem::path> records;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("left.", 0) == 0)
      records.push_back(e.path());
  }
  for (const auto& record : records) {
    const auto text = Slurp(record);
    const int pid = text ? std::atoi(text->c_str()) : 0;
    std::filesystem::remove(record);
    if (pid <= 0) continue;
    ++r.left;
    // Alive: there and not a zombie (one killed and reparented to init is
    // reaped in init's own time). Not waited for where nothing kills it:
    // outside the tool's group when the command is no subreaper.
    const bool in_group =
        record.filename().string().rfind("left.group.", 0) == 0;
    auto alive = [pid] {
      auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
      if (!stat) return false;
      const size_t close = stat->rfind(')');
      return close == std::string::npos || close + 2 >= stat->size() ||
             (*stat)[close + 2] != 'Z';
    };
    bool there = alive();
    for (int i = 0; i < 1000 && there && (in_group || CommandIsASubreaper());
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      there = alive();
    }
    if (there) {
      r.left_live.push_back(pid);
      ::kill(pid, SIGKILL);  // leave nothing behind
    }
  }
  // SIGKILL is delivered at once, but an orphan's exit completes
  // asynchronously: look for up to 10 s.
  if (r.pgid > 0) {
    r.live = testsupport::LiveMembers(r.pgid);
    for (int i = 0; i < 1000 && !r.live.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      r.live = testsupport::LiveMembers(r.pgid);
    }
    if (!r.live.empty()) ::kill(-r.pgid, SIGKILL);  // leave nothing behind
  }
  return r;
}

// Ended while a tool hangs, by any signal that ends a process: nothing of
// the tool is left. The stand-in sends the signal to the command (its
// parent) and hangs. For a signal the command can catch, it kills the
// tool's whole process group (the stand-in leaves a child of its own
// running there) and what the tool left outside it (a process in a session
// of its own, one after a double fork), reaps them, then ends with 128 + the
// signal. SIGKILL, and the faults the command leaves at their default
// action, end it at once: the kernel kills the tool itself then (its own
// children are not reached that way, so that stand-in starts none).
TEST_F(EndToEndTest, SignalWhileAToolHangsLeavesNothingBehind) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  struct Case {
    const char* tool;
    std::string setup;  // shell commands run in the namespaces first
    int sig;
    bool caught;  // ends with 128 + sig after killing the tool's group
  };
  std::vector<Case> cases = {
      {"iw", kWiFiDevice, SIGTERM, true},    // the link query of a WiFi device
      {"ping", kWiredDevice, SIGINT, true},  // the gateway's ping
      {"powerprofilesctl", "", SIGHUP, true},  // the power profile, no network
      {"iw", kWiFiDevice, SIGKILL, false},     // as the OOM killer sends it
      {"ping", kWiredDevice, SIGKILL, false},
  };
  // The power profile needs no network: every other signal through it.
  std::vector<int> more = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGIO,   SIGXCPU, SIGPWR};
#ifdef SIGSTKFLT
  more.push_back(SIGSTKFLT);
#endif
  // A user-mode emulator maps the real-time signals onto others of its host
  // (and keeps some for itself): one sent from outside does not reach the
  // program as itself there.
  if (testsupport::CommandUnderTest().size() == 1)
    more.insert(more.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
  for (int sig : more) cases.push_back({"powerprofilesctl", "", sig, true});
  for (int sig : {SIGKILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS})
    cases.push_back({"powerprofilesctl", "", sig, false});

  for (const Case& c : cases) {
    const char* abbrev = sigabbrev_np(c.sig);  // none for real-time signals
    SCOPED_TRACE(std::string(c.tool) + " signal " + std::to_string(c.sig) +
                 " " + (abbrev != nullptr ? abbrev : "RT"));
    const std::string body =
        (c.caught
             ? LeaveBehind(dir_, "session", true) +
                   LeaveBehind(dir_, "double fork", false) + "sleep 600 &\n"
             : "") +
        "kill -" + std::to_string(c.sig) + " $PPID\n" + "exec sleep 600\n";
    ToolRun r = RunWithTool(dir_, env_, c.tool, body, c.setup);
    ASSERT_TRUE(r.run.started);
    EXPECT_FALSE(r.run.timed_out);
    ASSERT_GT(r.pgid, 0) << "the tool never ran\n" << r.run.err;
    if (c.caught) {
      EXPECT_EQ(r.run.exit_code, 128 + c.sig) << r.run.err;
    } else {
      // The signal's default action; a sanitizer's handler of a fault
      // reports it and exits non-zero instead.
      EXPECT_TRUE(r.run.term_signal == c.sig || r.run.exit_code > 0)
          << r.run.term_signal << " " << r.run.exit_code << "\n"
          << r.run.err;
    }
    EXPECT_TRUE(r.live.empty())
        << r.live.size() << " process(es) of the tool's group still running";
    EXPECT_EQ(r.left, c.caught ? 2 : 0);
    if (CommandIsASubreaper()) {
      EXPECT_TRUE(r.left_live.empty())
          << r.left_live.size() << " process(es) the tool left still running";
    }
    // Ended in the first snapshot: no table, no report.
    EXPECT_EQ(r.run.err.find(" on linux/"), std::string::npos) << r.run.err;
  }
}

// A tool that answers and exits, leaving a process behind: in its group,
// after a double fork, or in a session of its own, holding its standard
// output or not. Each snapshot keeps the tool's answer, at most a second
// after the tool's exit, and nothing the tool left outlives its run.
TEST_F(EndToEndTest, WhatAToolLeavesBehindEndsWithItsRun) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  for (const char* how : {"group", "double fork", "session"}) {
    for (bool holds_output : {false, true}) {
      SCOPED_TRACE(std::string(how) +
                   (holds_output ? ", holding the output" : ""));
      ToolRun r = RunWithTool(
          dir_, env_, "powerprofilesctl",
          LeaveBehind(dir_, how, holds_output) + "echo balanced\nexit 0\n", "");
      ASSERT_TRUE(r.run.started);
      EXPECT_FALSE(r.run.timed_out);
      EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
      // One run of the tool in each snapshot.
      EXPECT_EQ(r.left, 2);
      if (CommandIsASubreaper() || std::string(how) == "group") {
        EXPECT_TRUE(r.left_live.empty())
            << r.left_live.size() << " process(es) the tool left still running";
      }
      EXPECT_TRUE(r.live.empty())
          << r.live.size() << " process(es) of the tool's group still running";
      ExpectProfileBalanced(r.run.out);
    }
  }
}

// A parent's signal state survives exec. Started with SIGTERM, SIGINT and
// SIGHUP blocked, the command still ends on SIGTERM and stops its tool;
// started with SIGCHLD ignored (the kernel would reap the tools itself), a
// tool's output and exit status still count.
TEST_F(EndToEndTest, InheritedSignalStateDoesNotChangeTheResult) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  {
    SCOPED_TRACE("SIGTERM, SIGINT and SIGHUP blocked");
    ToolRun r = RunWithTool(dir_, env_, "powerprofilesctl",
                            "sleep 600 &\nkill -TERM $PPID\nexec sleep 600\n",
                            "", {"env", "--block-signal=TERM,INT,HUP"});
    ASSERT_TRUE(r.run.started);
    EXPECT_FALSE(r.run.timed_out);
    ASSERT_GT(r.pgid, 0) << "the tool never ran\n" << r.run.err;
    EXPECT_EQ(r.run.exit_code, 143) << r.run.err;
    EXPECT_TRUE(r.live.empty())
        << r.live.size() << " process(es) of the tool's group still running";
  }
  {
    SCOPED_TRACE("SIGCHLD ignored");
    ToolRun r =
        RunWithTool(dir_, env_, "powerprofilesctl", "echo balanced\nexit 0\n",
                    "", {"env", "--ignore-signal=CHLD"});
    ASSERT_TRUE(r.run.started);
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    ExpectProfileBalanced(r.run.out);
  }
}

// Under a file-size limit smaller than the agent log's first records, the
// writes past it fail (EFBIG) as on a full disk, and the run still ends
// with its report and status 0 rather than by SIGXFSZ.
TEST_F(EndToEndTest, FileSizeLimitIsAFailedWriteNotTheEnd) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  // ulimit -f counts blocks of 512 bytes.
  ToolRun r = RunWithTool(dir_, env_, "powerprofilesctl", "echo balanced\n",
                          "ulimit -f 1");
  ASSERT_TRUE(r.run.started);
  EXPECT_FALSE(r.run.timed_out);
  EXPECT_EQ(r.run.term_signal, 0);
  EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_NE(r.run.err.find(" on linux/"), std::string::npos) << r.run.err;
  EXPECT_NE(r.run.out.rfind("\n{\n"), std::string::npos);
  EXPECT_LE(std::filesystem::file_size(dir_ / "agent.log"), 512u);
}

// A start-up failure outside the settings (here: no thread can be created,
// under a process limit of one for a user of its own) takes the fatal path
// of an invalid setting: the message and the stack on standard error, status
// 2, not an abort.
TEST_F(EndToEndTest, StartUpFailureIsFatalNotAnAbort) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  // A command with more than one word runs behind an emulator.
  if (testsupport::CommandUnderTest().size() > 1) {
    GTEST_SKIP() << "the emulator needs threads of its own";
  }
  // The other user may not reach the program where it was built (a clone in
  // a 0700 home directory): it runs a copy in a directory open to all.
  auto copy = testsupport::ReachableCopy::Make(Command().front());
  if (!copy) {
    GTEST_SKIP() << "no copy of the program another user can run: "
                 << copy.error().message();
  }
  // A user id that no one else's processes use: the limit counts the
  // processes and threads of the real user.
  const std::string uid = std::to_string(3'900'000'000u + getpid() % 1'000'000);
  std::vector<std::string> argv = {"unshare",
                                   "-n",
                                   "--",
                                   "setpriv",
                                   "--reuid=" + uid,
                                   "--regid=" + uid,
                                   "--clear-groups",
                                   "--",
                                   "prlimit",
                                   "--nproc=1",
                                   "--",
                                   copy->path()};
  Finished run = RunBounded(argv, env_, std::chrono::seconds(60));
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 2) << run.err;
  // The message names the failure and the call that failed, then the stack.
  EXPECT_TRUE(
      RE2::PartialMatch(run.err,
                        "^start-up failed: (\\w+: )?Resource temporarily "
                        "unavailable\n\nstack of the start-up thread:\n"))
      << run.err;
  EXPECT_EQ(run.out, "");
}

// --help and --version answer and exit 0 without starting anything: no log
// record, no agent.log, no probe. Any other argument is ignored as before.
TEST_F(EndToEndTest, HelpAndVersion) {
  if (!CanUnshare()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  // The version alone on the first line, so that tools that read
  // "NAME VERSION" get exactly the version.
  const std::string version =
      std::string("metricstest ") + settings::AgentVersion + "\nbuild " +
      settings::AgentBuild + "\nplatform linux/" + base::kArchName + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;  // the whole standard output; empty: a run
  };
  const Case cases[] = {
      {{"--help"}, "usage"},
      {{"--version"}, version},
      {{"--version", "--help"}, version},
      // Not the first argument, or not one of the two: ignored, a full run.
      {{"agent-supervisor-flag", "--help"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::filesystem::remove(dir_ / "agent.log");
    std::vector<std::string> argv = CommandLine();
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Finished run = RunBounded(argv, env_, std::chrono::seconds(120));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (c.out.empty()) {
      EXPECT_NE(run.err.find(" on linux/"), std::string::npos) << run.err;
      EXPECT_TRUE(std::filesystem::exists(dir_ / "agent.log"));
      continue;
    }
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "agent.log"));
    if (c.out != "usage") {
      EXPECT_EQ(run.out, c.out);
      continue;
    }
    // The GNU form: the usage line first, a line per option, what goes
    // where, the exit statuses with the signals' generic form, the
    // environment and the manual page; no line wider than a terminal.
    const std::vector<std::string> lines = Split(run.out, '\n');
    EXPECT_EQ(lines.front(), "Usage: metricstest [OPTION]");
    EXPECT_EQ(lines.back(), "") << "the usage ends with a newline";
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    for (const char* pattern : {
             R"(      --help +display this help and exit)",
             R"(      --version +output version information and exit)",
             R"(  standard error +the results table and a summary line)",
             R"(  standard output +the agent's log records \(JSON lines\).*)",
             R"(  \$LUMOR_DATA/agent\.log +the same log records)",
             R"(Exit status:)",
             R"(  0 +the run completed, whatever the checks found)",
             R"(  2 +start-up failed.*)",
             R"(  128\+N +ended by signal N, after stopping any tool it was)"
             R"( running)",
             R"(Environment:)",
             R"(  LUMOR_DATA +the data directory, which holds agent\.log)",
             R"(  LUMOR_ENV +DEV, PROD \(default\) or TEST.*)",
             R"(.*: man metricstest)",
         }) {
      bool found = false;
      for (const std::string& line : lines) {
        found = found || RE2::FullMatch(line, pattern);
      }
      EXPECT_TRUE(found) << "no line matches " << pattern << " in\n" << run.out;
    }
  }
}

}  // namespace
}  // namespace lumor::metricstest
