// The agent log of whole runs of the command that share a data directory,
// as the agent and the self-tests an operator starts do, and on a file
// system that fills up. Each run is in a network namespace of its own with
// only a loopback interface (unshare -n), so nothing it probes can leave the
// machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/fs.h"
#include "tests/support/run_binary.h"

namespace lumor::metricstest {
namespace {

namespace fs = std::filesystem;
using testsupport::Finished;
using testsupport::RunBounded;

constexpr std::size_t kRotationSize = 10 * 1048576;

// What `p` holds; empty when it cannot be read.
std::string Slurp(const fs::path& p) {
  return base::ReadFile(p).value_or(std::string());
}

void Spill(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// The lines of `text`, each with its line end; a last line without one is
// kept as it is.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

bool IsRecord(const std::string& line) {
  if (line.empty() || line.back() != '\n') return false;
  return nlohmann::json::parse(line, nullptr, false).is_object();
}

// What an earlier agent left in its log: JSON lines of `size` bytes in all.
std::string History(std::size_t size) {
  std::string out;
  for (int n = 0; out.size() < size; ++n) {
    const std::size_t left = size - out.size();
    const std::size_t len = left >= 128 ? 64 : left;
    std::string line =
        "{\"msg\":\"history " + std::to_string(n) + "\",\"pad\":\"";
    line.append(len - line.size() - 3, '.');
    line += "\"}\n";
    out += line;
  }
  return out;
}

// The end of `text`, for a failure message.
std::string Tail(const std::string& text) {
  return text.size() <= 800 ? text : "..." + text.substr(text.size() - 800);
}

// The log records a run wrote to standard output, ahead of its report.
std::vector<std::string> RecordsOf(const Finished& run) {
  const std::size_t at = run.out.rfind("\n{\n");
  if (at == std::string::npos) return {};
  return Lines(run.out.substr(0, at + 1));
}

class AgentLogWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("metricstest-writers-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(data());
    env_ = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME=" + dir_.string(), "LUMOR_HOME=" + dir_.string(),
            "LUMOR_DATA=" + data().string()};
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path data() const { return dir_ / "data"; }

  // The files of the data directory but the writers' lock file, with what
  // they hold.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(data())) {
      const std::string name = e.path().filename();
      if (name != "agent.log.lock") out[name] = Slurp(e.path());
    }
    return out;
  }

  fs::path dir_;
  std::vector<std::string> env_;
};

// 16 runs released together on a data directory whose agent.log is 40
// bytes short of the rotation size: the first record of the first run
// rotates it, every other record goes into the new file. Every record of
// every run is in exactly one file, every line of every file is a record,
// the earlier history is whole in its backup and no backup was replaced. A
// retention count of 2 leaves at most 2 backups, the history's among them.
TEST_F(AgentLogWritersTest, RunsReleasedTogetherShareTheLog) {
  if (!testsupport::CanUnshareNetwork()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  struct Case {
    const char* name;
    const char* retention;
    int old_backups;  // left by earlier runs, older than the history's
    int max_backups;  // afterwards; 0: every backup kept
  };
  const Case cases[] = {
      {"every backup kept", "0", 0, 0},
      {"retention 2", "2", 3, 2},
  };
  constexpr int kRuns = 16;
  const std::string history = History(kRotationSize - 40);
  const fs::path sync = dir_ / "sync";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    fs::remove_all(sync);
    fs::create_directories(data());
    fs::create_directories(sync);
    Spill(data() / "agent.log", history);
    for (int i = 0; i < c.old_backups; ++i) {
      Spill(data() / ("agent-2024-01-0" + std::to_string(i + 1) +
                      "T00-00-00.000.log"),
            "{\"msg\":\"old\"}\n");
    }
    // The gate: each run says it is ready, then waits for a line of the
    // FIFO. The test holds the FIFO open for writing, so the reads wait
    // until it writes one line for each run at once.
    const fs::path gate = sync / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    int gate_fd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate_fd, 0);
    std::vector<std::string> argv = {
        "unshare",
        "-n",
        "--",
        "/bin/sh",
        "-c",
        ": > \"$0/ready.$$\" && IFS= read -r go < \"$0/gate\" && exec \"$@\"",
        sync.string()};
    for (const auto& part : testsupport::CommandUnderTest())
      argv.push_back(part);
    std::vector<std::string> env = env_;
    env.push_back(std::string("LOG_RETENTION_FILE_COUNT=") + c.retention);

    std::vector<Finished> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([&, i] {
        runs[i] = RunBounded(argv, env, std::chrono::seconds(120));
      });
    }
    auto ready = [&] {
      return std::distance(fs::directory_iterator(sync),
                           fs::directory_iterator()) -
             1;
    };
    for (int i = 0; i < 6000 && ready() < kRuns; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ready(), kRuns) << "runs at the gate after 60 s";
    const std::string lines(kRuns, '\n');
    EXPECT_EQ(::write(gate_fd, lines.data(), lines.size()),
              static_cast<ssize_t>(lines.size()));
    for (auto& t : threads) t.join();
    ::close(gate_fd);

    // Each record of each run, as its standard output has it.
    std::map<std::string, int> records;
    for (const Finished& run : runs) {
      ASSERT_TRUE(run.started);
      EXPECT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      // Neither the open at set-up nor any write was refused.
      EXPECT_EQ(run.err.find("Failed to open log file"), std::string::npos)
          << run.err;
      std::vector<std::string> recs = RecordsOf(run);
      EXPECT_FALSE(recs.empty()) << run.out;
      for (const auto& r : recs) records[r] = 0;
    }

    int history_backups = 0, backups = 0;
    std::size_t stray = 0;
    for (const auto& [name, text] : Files()) {
      if (name != "agent.log") ++backups;
      if (text == history) {
        ++history_backups;
        EXPECT_NE(name, "agent.log");
        continue;
      }
      for (const auto& line : Lines(text)) {
        EXPECT_TRUE(IsRecord(line)) << name << ": " << line;
        auto it = records.find(line);
        if (it == records.end()) {
          stray += line != "{\"msg\":\"old\"}\n";
        } else {
          ++it->second;
        }
      }
    }
    EXPECT_EQ(history_backups, 1) << "backups holding the history whole";
    EXPECT_EQ(stray, 0u) << "lines of no run and no earlier file";
    int lost = 0, twice = 0;
    for (const auto& [line, n] : records) {
      lost += n == 0;
      twice += n > 1;
    }
    EXPECT_EQ(lost, 0) << "of " << records.size() << " records in no file";
    EXPECT_EQ(twice, 0) << "records in more than one place";
    if (c.max_backups > 0) {
      EXPECT_LE(backups, c.max_backups);
    }
  }
}

// A data directory on a small file system that is full but for a part of
// the log's last block. The first run's records do not fit: the part of a
// record that went in is taken out again. Space is freed and a second run
// appends: its records are whole lines, none glued to a fragment. The file
// system is a tmpfs in a mount namespace of the runs' own, gone with them.
TEST_F(AgentLogWritersTest, AFileSystemThatFillsMidRecordKeepsRecordsWhole) {
  if (!testsupport::CanUnshareNetwork()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  // 100 bytes free in the log's last page; every record is longer.
  const std::string history = History(8 * 4096 - 100);
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  Spill(out / "history", history);
  const std::string script = R"(d=$0 out=$1; shift
mount -t tmpfs -o size=256k,mode=0755 tmpfs "$d" || exit 77
cp "$out/history" "$d/agent.log" || exit 78
dd if=/dev/zero of="$d/filler" bs=4096 2>/dev/null
"$@" >"$out/full.out" 2>"$out/full.err"; echo $? >"$out/full.status"
cp "$d/agent.log" "$out/full.log"
rm "$d/filler"
"$@" >"$out/freed.out" 2>"$out/freed.err"; echo $? >"$out/freed.status"
cp "$d/agent.log" "$out/freed.log")";
  std::vector<std::string> argv = {
      "unshare", "-n", "-m",   "--propagation", "private",   "--",
      "/bin/sh", "-c", script, data().string(), out.string()};
  for (const auto& part : testsupport::CommandUnderTest()) argv.push_back(part);
  Finished run = RunBounded(
      argv, env_, std::chrono::seconds(120), testsupport::Stream::kCaptured,
      testsupport::Stream::kCaptured, {.own_group = true});
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timed_out);
  if (run.exit_code == 77) {
    GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  }
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* name : {"full", "freed"}) {
    SCOPED_TRACE(name);
    const fs::path base = out / name;
    EXPECT_EQ(Slurp(base.string() + ".status"), "0\n")
        << Slurp(base.string() + ".err");
  }
  // Full: not a byte of the run's records stayed.
  const std::string full = Slurp(out / "full.log");
  EXPECT_TRUE(full == history) << full.size() << " bytes, " << history.size()
                               << " before the run; ends:\n"
                               << Tail(full);

  Finished freed;
  freed.out = Slurp(out / "freed.out");
  std::vector<std::string> recs = RecordsOf(freed);
  ASSERT_FALSE(recs.empty()) << freed.out;
  std::string want = history;
  for (const auto& r : recs) want += r;
  const std::string log = Slurp(out / "freed.log");
  EXPECT_TRUE(log == want) << log.size() << " bytes, " << want.size()
                           << " wanted; ends:\n"
                           << Tail(log);
  for (const auto& line : Lines(log)) EXPECT_TRUE(IsRecord(line)) << line;
}

// Runs under umask 0 never leave a log that group or others can write to,
// where they could forge records: a new log is 0644, a rotated one has no
// bit its predecessor lacked, and a log of this user found writable by
// others loses those bits in place (the same file, its history kept), with
// a warning record that says so on standard output and in the log.
TEST_F(AgentLogWritersTest, NoLogIsLeftWritableByOthers) {
  if (!testsupport::CanUnshareNetwork()) {
    GTEST_SKIP()
        << "cannot create a network namespace here (unshare -n failed); the "
           "end-to-end run needs one to stay off the network";
  }
  struct Case {
    const char* name;
    int old_mode;          // -1: no log yet
    std::size_t old_size;  // kRotationSize - 40: the first record rotates it
    mode_t want_mode;      // of agent.log afterwards
    bool rotated;          // the history is in a backup
    bool warned;
  };
  const Case cases[] = {
      {"no log yet", -1, 0, 0644, false, false},
      {"0666 log", 0666, 4096, 0644, false, true},
      {"0620 log", 0620, 4096, 0600, false, true},
      {"0640 log", 0640, 4096, 0640, false, false},
      {"0666 log at the rotation size", 0666, kRotationSize - 40, 0644, true,
       true},
      {"0600 log at the rotation size", 0600, kRotationSize - 40, 0600, true,
       false},
  };
  std::vector<std::string> argv = {
      "unshare", "-n", "--", "/bin/sh", "-c", "umask 0 && exec \"$@\"", "sh"};
  for (const auto& part : testsupport::CommandUnderTest()) argv.push_back(part);
  const fs::path log = data() / "agent.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    fs::create_directories(data());
    const std::string history = History(c.old_size);
    struct stat before {};
    if (c.old_mode >= 0) {
      Spill(log, history);
      ASSERT_EQ(::chmod(log.c_str(), static_cast<mode_t>(c.old_mode)), 0);
      ASSERT_EQ(::stat(log.c_str(), &before), 0);
    }

    Finished run = RunBounded(argv, env_, std::chrono::seconds(120));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want_mode)
        << std::oct << "agent.log is 0" << (st.st_mode & 07777);
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(data())) {
      const std::string name = e.path().filename();
      if (name != "agent.log" && name != "agent.log.lock")
        backups.push_back(e.path());
    }
    if (c.rotated) {
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_TRUE(Slurp(backups[0]) == history);
      struct stat bst {};
      ASSERT_EQ(::lstat(backups[0].c_str(), &bst), 0);
      EXPECT_EQ(bst.st_mode & 022, 0u)
          << std::oct << "the backup is 0" << (bst.st_mode & 07777);
    } else {
      EXPECT_TRUE(backups.empty());
      if (c.old_mode >= 0) {
        EXPECT_EQ(st.st_ino, before.st_ino) << "the same file, not a new one";
        EXPECT_EQ(Slurp(log).rfind(history, 0), 0u) << "history kept";
      }
    }

    // The warning: once, with the mode found, in the log as on stdout.
    std::vector<std::string> warnings;
    for (const auto& r : RecordsOf(run)) {
      auto rec = nlohmann::json::parse(r, nullptr, false);
      if (rec.is_object() && rec.value("level", "") == "WARN" &&
          rec.value("msg", "").find("writable by group or others") !=
              std::string::npos) {
        EXPECT_EQ(rec.value("file", ""), log.string()) << r;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", c.old_mode);
        EXPECT_EQ(rec.value("mode", ""), mode) << r;
        warnings.push_back(r);
      }
    }
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << run.out;
    if (!warnings.empty()) {
      EXPECT_NE(Slurp(log).find(warnings[0]), std::string::npos)
          << "the warning is in the log too";
    }
  }
}

}  // namespace
}  // namespace lumor::metricstest
