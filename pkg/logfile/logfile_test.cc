#include "pkg/logfile/logfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pkg/base/unique_fd.h"
#include "pkg/base/writer.h"
#include "pkg/base/writer_testing.h"
#include "pkg/logfile/file_testing.h"
#include "pkg/logfile/safe_file.h"
#include "tests/support/temp_dir.h"

namespace lumor::logfile {
namespace {

using testsupport::TempDir;

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr milliseconds kCleanupBound(10000);

using testing::Names;
using testing::ReadAll;
using testing::WriteFile;

// 2024-05-01T10:15:30.123Z plus `ms`.
system_clock::time_point At(long long ms = 0) {
  return system_clock::time_point(seconds(1714558530)) + milliseconds(123 + ms);
}

TEST(BackupNameTest, Names) {
  struct Case {
    const char* filename;
    const char* want;
  };
  const Case cases[] = {
      {"/var/lib/agent/agent.log",
       "/var/lib/agent/agent-2024-05-01T10-15-30.123.log"},
      {"agent.log", "agent-2024-05-01T10-15-30.123.log"},
      {"/d/agent", "/d/agent-2024-05-01T10-15-30.123"},
      {"/d/a.b.log", "/d/a.b-2024-05-01T10-15-30.123.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupName(c.filename, At()), c.want);
  EXPECT_EQ(BackupName("/d/agent.log", system_clock::time_point(seconds(0))),
            "/d/agent-1970-01-01T00-00-00.000.log");
}

TEST(BackupNameTest, WhichFilesAreBackups) {
  struct Case {
    const char* name;
    bool backup;
  };
  const Case cases[] = {
      {"agent-2024-05-01T10-15-30.123.log", true},
      {"agent-2024-02-29T23-59-59.999.log", true},
      {"agent.log", false},
      {"agent-2024-05-01T10-15-30.log", false},      // no milliseconds
      {"agent-2024-13-01T10-15-30.123.log", false},  // month 13
      {"agent-2023-02-29T10-15-30.123.log", false},  // not a leap year
      {"agent-2024-05-01T24-15-30.123.log", false},
      {"agent-2024-05-01 10-15-30.123.log", false},
      {"agent-2024-05-01T10-15-30.123.log.gz", false},
      {"other-2024-05-01T10-15-30.123.log", false},
      {"agent-2024-05-01T10-15-30.123.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupTime("/d/agent.log", c.name).has_value(), c.backup)
        << c.name;
  }
}

TEST(RotatingWriterTest, RotatesBeforeAWriteThatWouldPassTheLimit) {
  TempDir tmp;
  auto now = At();
  RotatingWriter w({.filename = tmp.Path("agent.log"),
                    .max_size = 100,
                    .max_backups = 0,
                    .clock = [&now] { return now; }});
  ASSERT_TRUE(w.Write(std::string(60, 'a')));
  ASSERT_TRUE(
      w.Write(std::string(40, 'b')));  // exactly at the limit: no rotation
  EXPECT_EQ(Names(tmp.path()), std::set<std::string>{"agent.log"});

  ASSERT_TRUE(w.Write("c\n"));
  EXPECT_EQ(Names(tmp.path()),
            (std::set<std::string>{"agent.log",
                                   "agent-2024-05-01T10-15-30.123.log"}));
  EXPECT_EQ(ReadAll(tmp.Path("agent-2024-05-01T10-15-30.123.log")),
            std::string(60, 'a') + std::string(40, 'b'));
  EXPECT_EQ(ReadAll(tmp.Path("agent.log")), "c\n");
}

TEST(RotatingWriterTest, ExistingFileNearTheLimitIsMovedAsideAtFirstWrite) {
  TempDir tmp;
  WriteFile(tmp.Path("agent.log"), std::string(95, 'x'));
  ::chmod(tmp.Path("agent.log").c_str(), 0640);
  RotatingWriter w({.filename = tmp.Path("agent.log"),
                    .max_size = 100,
                    .max_backups = 0,
                    .clock = [] { return At(); }});
  ASSERT_TRUE(w.Write("one record\n"));
  EXPECT_EQ(ReadAll(tmp.Path("agent-2024-05-01T10-15-30.123.log")),
            std::string(95, 'x'));
  EXPECT_EQ(ReadAll(tmp.Path("agent.log")), "one record\n");
  struct stat st {};
  ASSERT_EQ(::stat(tmp.Path("agent.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the new file keeps the old one's mode
}

// Under any umask, no file the writer starts (first, after a rotation, in
// place of a deleted one) is writable by group or others: it has the
// narrower of file_mode and the mode of the file it replaces, without those
// bits. A present file of this user that others could write loses those
// bits when the writer opens it.
TEST(RotatingWriterTest, NoFileItStartsOrOpensIsWritableByOthers) {
  struct Case {
    const char* name;
    mode_t file_mode;
    int old_mode;         // -1: no file yet
    std::size_t old_len;  // 95 or more: the first write rotates
    mode_t want;          // of agent.log after the first write
  };
  const Case cases[] = {
      {"new file", 0644, -1, 0, 0644},
      {"new file, a wider mode asked for", 0666, -1, 0, 0644},
      {"rotated from 0666", 0644, 0666, 95, 0644},
      {"rotated from 0664", 0644, 0664, 95, 0644},
      {"rotated from 0600", 0644, 0600, 95, 0600},
      {"rotated from 0640", 0644, 0640, 95, 0640},
      {"rotated from 0666, a wider mode asked for", 0666, 0666, 95, 0644},
      {"appended to, was 0666", 0644, 0666, 10, 0644},
      {"appended to, was 0620", 0644, 0620, 10, 0600},
  };
  const mode_t old_umask = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string log = tmp.Path("agent.log");
    if (c.old_mode >= 0) {
      WriteFile(log, std::string(c.old_len, 'x'));
      ASSERT_EQ(::chmod(log.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    RotatingWriter w({.filename = log,
                      .max_size = 100,
                      .file_mode = c.file_mode,
                      .clock = [] { return At(); }});
    ASSERT_TRUE(w.Write("one record\n"));
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
    // A file started after this one was deleted: the same rules.
    ASSERT_EQ(::unlink(log.c_str()), 0);
    ASSERT_TRUE(w.Write("another\n"));
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode & 0644);
  }
  ::umask(old_umask);
}

TEST(RotatingWriterTest, AppendsToAnExistingFileBelowTheLimit) {
  TempDir tmp;
  WriteFile(tmp.Path("agent.log"), "old\n");
  RotatingWriter w({.filename = tmp.Path("agent.log"), .max_size = 100});
  ASSERT_TRUE(w.Write("new\n"));
  EXPECT_EQ(ReadAll(tmp.Path("agent.log")), "old\nnew\n");
  EXPECT_EQ(Names(tmp.path()).size(), 1u);
}

TEST(RotatingWriterTest, RotationsInTheSameMillisecondKeepEveryBackup) {
  TempDir tmp;
  RotatingWriter w({.filename = tmp.Path("agent.log"),
                    .max_size = 10,
                    .max_backups = 0,
                    .clock = [] { return At(); }});
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(w.Write(std::string(10, static_cast<char>('a' + i))));
  EXPECT_EQ(
      Names(tmp.path()),
      (std::set<std::string>{"agent.log", "agent-2024-05-01T10-15-30.123.log",
                             "agent-2024-05-01T10-15-30.124.log",
                             "agent-2024-05-01T10-15-30.125.log"}));
  EXPECT_EQ(ReadAll(tmp.Path("agent-2024-05-01T10-15-30.125.log")),
            std::string(10, 'c'));
}

TEST(RotatingWriterTest, KeepsTheNewestBackupsAfterOpenAndAfterRotation) {
  TempDir tmp;
  // Backups left by earlier runs, out of order, and files that are not
  // backups.
  for (const char* name :
       {"agent-2024-01-03T00-00-00.000.log",
        "agent-2024-01-01T00-00-00.000.log",
        "agent-2024-01-04T00-00-00.000.log",
        "agent-2024-01-02T00-00-00.000.log", "agent-notatime.log",
        "other-2024-01-01T00-00-00.000.log"}) {
    WriteFile(tmp.Path(name), "x");
  }
  fs::create_directory(tmp.Path("agent-2023-01-01T00-00-00.000.log"));
  auto now = At();
  RotatingWriter w({.filename = tmp.Path("agent.log"),
                    .max_size = 10,
                    .max_backups = 2,
                    .clock = [&now] { return now; }});
  ASSERT_TRUE(w.Write("12345"));  // first open
  ASSERT_TRUE(w.WaitForCleanup(kCleanupBound));
  EXPECT_EQ(Names(tmp.path()),
            (std::set<std::string>{
                "agent.log", "agent-2024-01-04T00-00-00.000.log",
                "agent-2024-01-03T00-00-00.000.log", "agent-notatime.log",
                "other-2024-01-01T00-00-00.000.log",
                "agent-2023-01-01T00-00-00.000.log"}));

  ASSERT_TRUE(w.Write("67890abc"));  // rotation
  ASSERT_TRUE(w.WaitForCleanup(kCleanupBound));
  EXPECT_EQ(Names(tmp.path()),
            (std::set<std::string>{
                "agent.log", "agent-2024-05-01T10-15-30.123.log",
                "agent-2024-01-04T00-00-00.000.log", "agent-notatime.log",
                "other-2024-01-01T00-00-00.000.log",
                "agent-2023-01-01T00-00-00.000.log"}));
}

TEST(RotatingWriterTest, ZeroOrNegativeRetentionKeepsAllBackups) {
  for (std::int64_t keep : {0, -1}) {
    SCOPED_TRACE(keep);
    TempDir tmp;
    for (const char* name : {"agent-2024-01-01T00-00-00.000.log",
                             "agent-2024-01-02T00-00-00.000.log"}) {
      WriteFile(tmp.Path(name), "x");
    }
    long long ms = 0;
    RotatingWriter w({.filename = tmp.Path("agent.log"),
                      .max_size = 4,
                      .max_backups = keep,
                      .clock = [&ms] { return At(ms += 1000); }});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.Write("abcd"));
    ASSERT_TRUE(w.WaitForCleanup(kCleanupBound));
    EXPECT_EQ(Names(tmp.path()).size(), 2u + 4u + 1u);
  }
}

TEST(RotatingWriterTest, RefusesAWriteLargerThanTheMaximum) {
  TempDir tmp;
  RotatingWriter w({.filename = tmp.Path("agent.log"), .max_size = 10});
  auto st = w.Write("01234567890");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "write length 11 exceeds maximum file size 10");
  EXPECT_FALSE(fs::exists(tmp.Path("agent.log")));
  ASSERT_TRUE(w.Write("0123456789"));
  EXPECT_EQ(ReadAll(tmp.Path("agent.log")), "0123456789");
}

TEST(RotatingWriterTest, OpensTheFileAgainOnceItsDirectoryCanBeMade) {
  TempDir tmp;
  // A plain file where the log directory should be: neither the directory
  // nor the log file can be created, whoever runs the test.
  WriteFile(tmp.Path("logs"), "in the way");
  RotatingWriter w(
      {.filename = tmp.Path("logs/sub/agent.log"), .max_size = 100});
  auto st = w.Write("lost\n");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("Not a directory"), std::string::npos)
      << st.error().message();
  ASSERT_FALSE(w.Write("lost too\n"));

  fs::remove(tmp.Path("logs"));
  ASSERT_TRUE(w.Write("kept\n"));
  EXPECT_EQ(ReadAll(tmp.Path("logs/sub/agent.log")), "kept\n");
  struct stat dir_st {};
  ASSERT_EQ(::stat(tmp.Path("logs/sub").c_str(), &dir_st), 0);
  EXPECT_TRUE(dir_st.st_mode & S_IXUSR);
}

// Runs `fn` on a thread of its own without the capabilities that pass over
// file permissions, so that a read-only directory stays read-only even for
// tests run as root. Capabilities belong to each thread: the rest of the
// process keeps its own.
void WithPermissionsEnforced(const std::function<void()>& fn) {
  std::thread t([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
      ADD_FAILURE() << "capget failed";
      return;
    }
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) {
      ADD_FAILURE() << "capset failed";
      return;
    }
    fn();
  });
  t.join();
}

using base::testing::CaptureWriter;

// The agent's records go to standard output and then to the file. While the
// log file is deleted or its directory read-only, standard output keeps
// every record; the file is started again as soon as it can be.
TEST(RotatingWriterTest, FileDeletedOrDirectoryReadOnlyWhileWriting) {
  TempDir tmp;
  const std::string dir = tmp.Path("data"), file = dir + "/agent.log";
  fs::create_directories(dir);
  auto out = std::make_shared<CaptureWriter>();
  auto log = std::make_shared<RotatingWriter>(
      Options{.filename = file, .max_size = 20, .clock = [] { return At(); }});
  base::TeeWriter both({out, log});

  WithPermissionsEnforced([&] {
    ASSERT_TRUE(both.Write("one\n"));
    // Deleted under the writer: the next write starts a new file rather
    // than going on into the deleted one.
    fs::remove(file);
    ASSERT_TRUE(both.Write("two\n"));
    EXPECT_EQ(ReadAll(file), "two\n");

    // A read-only directory: the open file still takes writes...
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    ASSERT_TRUE(both.Write("three\n"));
    EXPECT_EQ(ReadAll(file), "two\nthree\n");
    // ...until it is full and cannot be rotated; what still fits goes in.
    auto st = both.Write("four is long\n");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().IsErrno(EACCES)) << st.error().message();
    ASSERT_TRUE(both.Write("five\n"));
    EXPECT_EQ(ReadAll(file), "two\nthree\nfive\n");

    // Writable again: rotated at the next record that does not fit.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_TRUE(both.Write("six is long\n"));
    EXPECT_EQ(ReadAll(file), "six is long\n");
    EXPECT_EQ(ReadAll(BackupName(file, At())), "two\nthree\nfive\n");

    // Deleted while the directory is read-only: nothing can be opened until
    // the directory is writable again.
    fs::remove(file);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    ASSERT_FALSE(both.Write("seven\n"));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_TRUE(both.Write("eight\n"));
    EXPECT_EQ(ReadAll(file), "eight\n");
  });
  ::chmod(dir.c_str(), 0755);
  // Standard output missed nothing.
  EXPECT_EQ(out->text(),
            "one\ntwo\nthree\nfour is long\nfive\nsix is long\nseven\n"
            "eight\n");
}

TEST(RotatingWriterTest, ConcurrentWritesNeverSplitALineOrPassTheLimit) {
  TempDir tmp;
  constexpr int kThreads = 4, kLines = 200;
  {
    std::atomic<long long> ms{0};
    RotatingWriter w({.filename = tmp.Path("agent.log"),
                      .max_size = 1000,
                      .max_backups = 0,
                      .clock = [&ms] { return At(ms += 1); }});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kLines; ++i) {
          std::string line =
              "thread " + std::to_string(t) + " line " + std::to_string(i);
          line.resize(40, '.');
          line += "\n";
          ASSERT_TRUE(w.Write(line));
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  std::size_t total = 0;
  for (const auto& name : Names(tmp.path())) {
    std::string data = ReadAll(tmp.Path(name));
    EXPECT_LE(data.size(), 1000u) << name;
    EXPECT_EQ(data.size() % 41, 0u) << name;
    total += data.size();
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kLines * 41));
}

// Several writers of one file, each with a writer object of its own (in
// processes of their own, or threads of one), released together and
// rotating all the time: every line is in exactly one file, whole, and no
// file passes the limit. The clock stands still, so every rotation wants
// the name of the one before. With a retention count, no more backups than
// that are left once each writer's clean-up is done.
TEST(SeveralWritersTest, RacingRotationsLoseNoLineAndReplaceNoBackup) {
  struct Case {
    const char* name;
    bool processes;
    std::int64_t keep;
  };
  const Case cases[] = {
      {"processes", true, 0},
      {"writer objects in threads of one process", false, 0},
      {"processes, retention 2", true, 2},
  };
  constexpr int kWriters = 6, kLines = 150;
  constexpr std::size_t kLineLen = 41, kMaxSize = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string file = tmp.Path("agent.log");
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    // Returns false when a write failed.
    auto run = [&](int writer) {
      RotatingWriter w({.filename = file,
                        .max_size = kMaxSize,
                        .max_backups = c.keep,
                        .clock = [] { return At(); }});
      char go;
      while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
      }
      bool ok = true;
      for (int i = 0; i < kLines; ++i) {
        std::string line = "writer " + std::to_string(writer) + " line " +
                           std::to_string(i) + " ";
        line.resize(kLineLen - 1, '.');
        line += "\n";
        ok = w.Write(line) && ok;
      }
      return w.WaitForCleanup(kCleanupBound) && ok;
    };
    std::vector<pid_t> children;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kWriters; ++t) {
      if (!c.processes) {
        threads.emplace_back([&, t] { failed += !run(t); });
        continue;
      }
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        ::_exit(run(t) ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(gate[1]);  // releases them all at once
    for (auto& th : threads) th.join();
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(gate[0]);
    EXPECT_EQ(failed.load(), 0) << "writers with a failed write";

    std::map<std::string, int> seen;
    int backups = 0;
    for (const auto& name : Names(tmp.path())) {
      backups += name != "agent.log";
      const std::string data = ReadAll(tmp.Path(name));
      EXPECT_LE(data.size(), kMaxSize) << name;
      EXPECT_EQ(data.size() % kLineLen, 0u) << name;
      for (std::size_t at = 0; at + kLineLen <= data.size(); at += kLineLen) {
        const std::string line = data.substr(at, kLineLen);
        EXPECT_EQ(line.back(), '\n') << name << " at " << at;
        ++seen[line];
      }
    }
    for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line;
    if (c.keep == 0) {
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kLines));
    } else {
      EXPECT_LE(backups, c.keep);
    }
  }
}

// A writer whose file another writer rotated since its last write goes on
// in the new file, not in the backup, and takes the new file's size.
TEST(SeveralWritersTest, AWriteAfterAnotherWritersRotationGoesToTheNewFile) {
  TempDir tmp;
  const std::string file = tmp.Path("agent.log");
  long long ms = 0;
  auto clock = [&ms] { return At(ms += 1000); };
  RotatingWriter a({.filename = file, .max_size = 10, .clock = clock});
  RotatingWriter b({.filename = file, .max_size = 10, .clock = clock});
  ASSERT_TRUE(a.Write("12345"));
  ASSERT_TRUE(b.Write("678901"));  // does not fit: b rotates
  ASSERT_TRUE(a.Write("ab"));
  EXPECT_EQ(ReadAll(BackupName(file, At(1000))), "12345");
  EXPECT_EQ(ReadAll(file), "678901ab");
  // a knows the new file's size: this one does not fit and rotates.
  ASSERT_TRUE(a.Write("cdef"));
  EXPECT_EQ(ReadAll(BackupName(file, At(2000))), "678901ab");
  EXPECT_EQ(ReadAll(file), "cdef");
}

// While another holds the lock, a write waits a bounded time, then fails
// and leaves the file alone; once the lock is free, writes go on.
TEST(SeveralWritersTest, ALockHeldElsewhereBoundsTheWait) {
  TempDir tmp;
  const std::string file = tmp.Path("agent.log");
  RotatingWriter w({.filename = file, .max_size = 100});
  ASSERT_TRUE(w.Write("one\n"));
  base::UniqueFd held(::open((file + ".lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  auto result =
      std::async(std::launch::async, [&] { return w.Write("two\n"); });
  ASSERT_EQ(result.wait_for(seconds(10)), std::future_status::ready);
  base::Status st = result.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "lock " + file +
                                      ".lock: held by another writer for "
                                      "1000 ms: Resource temporarily "
                                      "unavailable");
  held.reset();  // the lock goes with the descriptor
  ASSERT_TRUE(w.Write("three\n"));
  EXPECT_EQ(ReadAll(file), "one\nthree\n");
  struct stat lock_st {};
  ASSERT_EQ(::lstat((file + ".lock").c_str(), &lock_st), 0);
  EXPECT_TRUE(S_ISREG(lock_st.st_mode));
  EXPECT_EQ(lock_st.st_mode & 0077, 0u) << "the lock file is its owner's alone";
}

// A file size limit of the process (RLIMIT_FSIZE) while it lives: a write
// that crosses it is short, the next one fails (EFBIG), as on a disk that
// fills in the middle of a record. SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &old_action_);
    Set(limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  void Set(rlim_t limit) {
    rlimit r = old_;
    r.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  void Lift() { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_), 0); }

 private:
  rlimit old_{};
  struct sigaction old_action_ {};
};

// Sets or clears the append-only attribute of `path`, under which a file
// takes appends but cannot be cut back (ftruncate fails with EPERM). Returns
// false where that cannot be done here (no CAP_LINUX_IMMUTABLE, a file
// system without attributes, an emulator that does not pass the call on).
bool SetAppendOnly(const std::string& path, bool on) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  int flags = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A record the file takes only in part is taken out again, and once the
// file takes writes again the next record is a whole line of its own. Where
// the part cannot be cut off (the file cannot be truncated), the next record
// starts on a new line instead of being glued to it.
TEST(FullFileTest, APartOfARecordIsCutOffOrEndedBeforeTheNextRecord) {
  struct Case {
    const char* name;
    bool append_only;  // truncation fails
    const char* after_failure;
    const char* at_end;
  };
  const Case cases[] = {
      {"cut back", false, "{\"old\":1}\n", "{\"old\":1}\n{\"new\":2}\n"},
      {"cannot be cut back", true, "{\"old\":1}\n{\"rec",
       "{\"old\":1}\n{\"rec\n{\"new\":2}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string file = tmp.Path("agent.log");
    RotatingWriter w({.filename = file, .max_size = 100});
    ASSERT_TRUE(w.Write("{\"old\":1}\n"));  // 10 bytes
    if (c.append_only && !SetAppendOnly(file, true)) {
      GTEST_SKIP() << "cannot make a file append-only here";
    }
    {
      FileSizeLimit limit(15);
      base::Status st = w.Write("{\"record\":1}\n");
      EXPECT_FALSE(st);
      EXPECT_EQ(ReadAll(file), c.after_failure);
      limit.Lift();
      ASSERT_TRUE(w.Write("{\"new\":2}\n"));
    }
    if (c.append_only) SetAppendOnly(file, false);
    EXPECT_EQ(ReadAll(file), c.at_end);
  }
}

// What another user can leave in the log's place in a directory they may
// write to. `plant` returns false where the system does not allow it (a
// device node needs CAP_MKNOD).
struct Planted {
  const char* name;
  std::function<bool(const std::string& path, const std::string& outside)>
      plant;
};

const Planted kPlanted[] = {
    {"dangling link",
     [](const std::string& path, const std::string& outside) {
       return ::symlink((outside + "/made-by-root").c_str(), path.c_str()) == 0;
     }},
    {"link to a file",
     [](const std::string& path, const std::string& outside) {
       return ::symlink((outside + "/secret").c_str(), path.c_str()) == 0;
     }},
    {"hard link to a file",
     [](const std::string& path, const std::string& outside) {
       return ::link((outside + "/secret").c_str(), path.c_str()) == 0;
     }},
    {"FIFO",
     [](const std::string& path, const std::string&) {
       return ::mkfifo(path.c_str(), 0666) == 0;
     }},
    {"device",
     [](const std::string& path, const std::string&) {
       return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     }},
    {"directory",
     [](const std::string& path, const std::string&) {
       return ::mkdir(path.c_str(), 0755) == 0;
     }},
};

// A data directory and, beside it, a directory whose things must stay as
// they are: a file "secret" (mode 0600) that a planted link can point at.
struct DataAndOutside {
  TempDir tmp;
  const std::string data = tmp.Path("data"), outside = tmp.Path("outside");
  DataAndOutside() {
    fs::create_directories(data);
    fs::create_directories(outside);
    WriteFile(outside + "/secret", "secret\n");
    ::chmod((outside + "/secret").c_str(), 0600);
  }
};

// The file type bits of `path` itself (a link is not followed).
mode_t TypeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// Runs `op` for at most 10 s. An open that waits on a FIFO is released by
// opening the FIFO for reading, and counts as a failure.
base::Status Bounded(const std::function<base::Status()>& op,
                     const std::string& fifo) {
  auto result = std::async(std::launch::async, op);
  if (result.wait_for(seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on " << fifo;
    base::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    return result.get();
  }
  return result.get();
}

// No link, FIFO, device, directory or second name of another file in place
// of the log is followed, opened or replaced: the first open, the open that
// only makes sure the file exists, and a rotation all refuse it, and leave
// it and anything it points at as they were. The writer takes the file up
// again once the name is free.
TEST(HostileDirectoryTest, RefusesAnythingButARegularFile) {
  enum class Op { kFirstWrite, kEnsureFile, kRotation };
  for (Op op : {Op::kFirstWrite, Op::kEnsureFile, Op::kRotation}) {
    for (const Planted& p : kPlanted) {
      SCOPED_TRACE(std::string(p.name) + ", operation " +
                   std::to_string(static_cast<int>(op)));
      DataAndOutside dirs;
      const std::string &data = dirs.data, &outside = dirs.outside;
      const std::string log = data + "/agent.log";

      RotatingWriter w(
          {.filename = log, .max_size = 10, .max_backups = 1, .clock = [] {
             return At();
           }});
      std::set<std::string> names = {"agent.log"};
      if (op == Op::kRotation) {
        // The writer holds the file; someone moves it and plants something
        // in its place before the write that rotates it.
        ASSERT_TRUE(w.Write("12345"));
        ASSERT_EQ(::rename(log.c_str(), (data + "/moved.log").c_str()), 0);
        names.insert("moved.log");
      }
      if (!p.plant(log, outside)) {
        GTEST_SKIP() << "cannot make a " << p.name << " here";
      }
      const mode_t type = TypeOf(log);

      base::Status st = Bounded(
          [&]() -> base::Status {
            if (op == Op::kEnsureFile) {
              auto found = EnsureFile(log, 0644);
              return found ? base::Status() : base::Status(found.error());
            }
            return w.Write("678901");
          },
          log);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message().rfind("open " + log + ": ", 0), 0u)
          << st.error().message();

      EXPECT_EQ(TypeOf(log), type);
      EXPECT_EQ(Names(data), names);
      EXPECT_EQ(Names(outside), std::set<std::string>{"secret"});
      EXPECT_EQ(ReadAll(outside + "/secret"), "secret\n");
      struct stat secret {};
      ASSERT_EQ(::stat((outside + "/secret").c_str(), &secret), 0);
      EXPECT_EQ(secret.st_mode & 07777, 0600u);
      if (op == Op::kRotation) {
        EXPECT_EQ(ReadAll(data + "/moved.log"), "12345");
      }

      if (op != Op::kEnsureFile) {
        fs::remove(log);
        ASSERT_TRUE(w.Write("abc"));
        EXPECT_EQ(TypeOf(log), static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(ReadAll(log), "abc");
      }
    }
  }
}

// Whatever is planted in place of the lock file is not followed, opened,
// locked or replaced, nor is a file another user owns (who could hold the
// lock for ever): the writer goes on without the lock.
TEST(HostileDirectoryTest, NothingButItsOwnLockFileIsLocked) {
  std::vector<Planted> planted(std::begin(kPlanted), std::end(kPlanted));
  planted.push_back(
      {"another user's file", [](const std::string& path, const std::string&) {
         WriteFile(path, "");
         return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
       }});
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    DataAndOutside dirs;
    const std::string &data = dirs.data, &outside = dirs.outside;
    const std::string lock = data + "/agent.log.lock";
    if (!p.plant(lock, outside)) {
      GTEST_SKIP() << "cannot make a " << p.name << " here";
    }
    struct stat before {};
    ASSERT_EQ(::lstat(lock.c_str(), &before), 0);

    RotatingWriter w({.filename = data + "/agent.log", .max_size = 10});
    base::Status st = Bounded([&] { return w.Write("abc"); }, lock);
    EXPECT_TRUE(st) << st.error().message();
    ASSERT_TRUE(w.Write("def"));
    EXPECT_EQ(ReadAll(data + "/agent.log"), "abcdef");

    struct stat after {};
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(Names(outside), std::set<std::string>{"secret"});
    EXPECT_EQ(ReadAll(outside + "/secret"), "secret\n");
  }
}

// Names that look like backups but are links, FIFOs or directories are no
// backups: not counted, not removed, and what a link points at is left
// alone.
TEST(HostileDirectoryTest, OnlyRegularFilesCountAsBackups) {
  TempDir tmp;
  const std::string data = tmp.Path("data"), outside = tmp.Path("outside");
  fs::create_directories(data);
  fs::create_directories(outside);
  for (const char* name : {"agent-2024-01-01T00-00-00.000.log",
                           "agent-2024-01-02T00-00-00.000.log",
                           "agent-2024-01-03T00-00-00.000.log"}) {
    WriteFile(data + "/" + name, "old");
  }
  WriteFile(outside + "/keep", "keep");
  // Newer than every real backup: were they counted, the real ones would go.
  ASSERT_EQ(::symlink((outside + "/keep").c_str(),
                      (data + "/agent-2024-02-01T00-00-00.000.log").c_str()),
            0);
  ASSERT_EQ(::symlink((outside + "/gone").c_str(),
                      (data + "/agent-2024-02-02T00-00-00.000.log").c_str()),
            0);
  ASSERT_EQ(
      ::mkfifo((data + "/agent-2024-02-03T00-00-00.000.log").c_str(), 0666), 0);
  RotatingWriter w({.filename = data + "/agent.log", .max_backups = 2});
  ASSERT_TRUE(w.Write("new\n"));
  ASSERT_TRUE(w.WaitForCleanup(kCleanupBound));
  EXPECT_EQ(Names(data), (std::set<std::string>{
                             "agent.log", "agent-2024-01-02T00-00-00.000.log",
                             "agent-2024-01-03T00-00-00.000.log",
                             "agent-2024-02-01T00-00-00.000.log",
                             "agent-2024-02-02T00-00-00.000.log",
                             "agent-2024-02-03T00-00-00.000.log"}));
  EXPECT_EQ(ReadAll(outside + "/keep"), "keep");
  EXPECT_EQ(Names(outside), std::set<std::string>{"keep"});
}

// The backup cleaner costs a thread only when there is a backup to delete:
// none at the first open of a directory without excess backups, none while
// rotations stay within the count.
TEST(RotatingWriterTest, StartsACleanupOnlyWhenThereIsABackupToDelete) {
  TempDir tmp;
  long long ms = 0;
  RotatingWriter w({.filename = tmp.Path("agent.log"),
                    .max_size = 10,
                    .max_backups = 2,
                    .clock = [&ms] { return At(ms += 1000); }});
  ASSERT_TRUE(w.Write("0123456789"));  // first open
  ASSERT_TRUE(w.Write("0123456789"));  // rotation: 1 backup
  ASSERT_TRUE(w.Write("0123456789"));  // rotation: 2 backups
  EXPECT_EQ(w.cleanups_started(), 0u);
  EXPECT_EQ(Names(tmp.path()).size(), 3u);

  ASSERT_TRUE(w.Write("0123456789"));  // rotation: 3 backups, one too many
  ASSERT_TRUE(w.WaitForCleanup(kCleanupBound));
  EXPECT_EQ(w.cleanups_started(), 1u);
  EXPECT_EQ(
      Names(tmp.path()),
      (std::set<std::string>{"agent.log", "agent-2024-05-01T10-15-33.123.log",
                             "agent-2024-05-01T10-15-32.123.log"}));
}

}  // namespace
}  // namespace lumor::logfile
