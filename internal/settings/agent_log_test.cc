/*
 * Builds agent logs in temporary directories and compares what was recorded with what the set-up
 * should have written. The parser and path-shortening tests call their functions directly. The
 * others create a Harness, pass its Deps() to initDefaultLogger, wait for the writer's clean-up,
 * then read the captured output, the plain-text messages and the log file. The Harness keeps the
 * new logger and line printer to itself, so no test changes the process defaults. The test of an
 * unprivileged user forks, because a process that gives up root cannot take it back.
 */
#include "internal/settings/agent_log.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "pkg/base/writer_testing.h"
#include "tests/support/temp_dir.h"

namespace lumor::settings {
namespace {

using testsupport::TempDir;

namespace fs = std::filesystem;
using Limits = std::numeric_limits<std::intptr_t>;

// A ceiling, not a delay: how long a test waits for the rotating writer to finish its clean-up
// before it looks at the directory.
constexpr std::chrono::milliseconds kCleanupBound(10000);

using base::testing::CaptureWriter;

// Splits at each newline and drops whatever follows the last one, so a half-written line is not
// counted: "a\nb" gives only "a". Text without a newline gives an empty vector, on which back()
// must not be called.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison and not as an exception.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// The agent log's surroundings, recorded.
struct Harness {
  std::shared_ptr<CaptureWriter> out = std::make_shared<CaptureWriter>();
  std::vector<std::string> plain;
  std::shared_ptr<base::Writer> line_printer;
  std::shared_ptr<const slog::Logger> made_default;
  // The transparent comparator lets the lookup below search by string_view without building a
  // string.
  std::map<std::string, std::string, std::less<>> env;

  // The functions handed out capture this Harness by address, so it must stay in place and outlive
  // every use of them. The clock is left unset, which selects the system clock.
  AgentLogDeps Deps(const std::string& data_dir) {
    AgentLogDeps d;
    d.data_dir = data_dir;
    d.lookup_env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      // A missing name gives no value, unlike a name set to "", so both ways of leaving the
      // retention count out can be tested.
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    d.out = out;
    d.plain_print = [this](std::string_view line) { plain.emplace_back(line); };
    d.set_line_printer_dest = [this](std::shared_ptr<base::Writer> w) {
      line_printer = w;
    };
    d.set_default = [this](std::shared_ptr<const slog::Logger> l) {
      made_default = l;
    };
    return d;
  }
};

// Checks value and ok together, since a refused text still carries a value: 0 for what is not a
// number, the nearest limit for what is out of range.
TEST(ParseRetentionFileCountTest, Table) {
  const std::string max = std::to_string(Limits::max());
  const std::string min = std::to_string(Limits::min());
  // One past each limit: the last digit of max and min is never 9.
  std::string over = max;
  // With 64 bits this turns 9223372036854775807 into one ending in 808. Adding one to the number
  // itself would overflow.
  ++over.back();
  std::string under = min;
  // Raising the last digit of a negative number moves it further from zero: -9223372036854775808
  // becomes one ending in 809.
  ++under.back();
  struct Case {
    std::string text;
    std::intptr_t value;
    bool ok;
  };
  // The twenty-digit rows catch an overflow check made too late. In 64 bits, 20000000000000000000
  // wraps to 1553255926290448384, which looks like a valid result, so the range must be tested
  // before the multiplication by ten.
  const Case cases[] = {
      {"5", 5, true},
      {"0", 0, true},
      {"-1", -1, true},
      {"+60", 60, true},
      {"007", 7, true},
      {"-0", 0, true},
      {max, Limits::max(), true},
      {min, Limits::min(), true},
      {over, Limits::max(), false},
      {under, Limits::min(), false},
      {"99999999999999999999999999", Limits::max(), false},
      {"-99999999999999999999999999", Limits::min(), false},
      // Twenty digits: ten times the first nineteen passes 2^64.
      {"20000000000000000000", Limits::max(), false},
      {"-20000000000000000000", Limits::min(), false},
      {"27220368547756580808", Limits::max(), false},
      {"abc", 0, false},
      {"10m", 0, false},
      {"1.5", 0, false},
      {" 5", 0, false},
      {"5 ", 0, false},
      {"   ", 0, false},
      {"+", 0, false},
      {"-", 0, false},
      {"+-5", 0, false},
      {"0x10", 0, false},
      {"1_000", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    RetentionCount got = parseRetentionFileCount(c.text);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.ok, c.ok);
  }
  // The same text is in range for a 64-bit word, so the expectation holds only where the word is
  // 32 bits wide.
  if (sizeof(std::intptr_t) == 4) {
    // The 32-bit word of armhf.
    EXPECT_EQ(parseRetentionFileCount("3000000000").value, 2147483647);
    EXPECT_FALSE(parseRetentionFileCount("3000000000").ok);
  }
}

TEST(SourcePathTest, Shortening) {
  struct Case {
    const char* file;
    const char* want;
  };
  // The first "/internal/" wins when there are two, and the result keeps its leading slash.
  // Without a match, only the last element remains, after trailing slashes are taken off: "/dir/"
  // gives "dir".
  const Case cases[] = {
      {"/home/dev/agent/internal/stats/snapshot.cc",
       "/internal/stats/snapshot.cc"},
      {"/a/internal/b/internal/c.cc", "/internal/b/internal/c.cc"},
      {"/home/dev/agent/cmd/metricstest/main.cc", "main.cc"},
      {"/src/pkg/slog/slog.h", "slog.h"},
      {"internal/stats/lan.cc", "lan.cc"},  // no slash before "internal"
      {"main.cc", "main.cc"},
      {"", "."},
      {"/dir/", "dir"},
      {"/", "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortSourcePath(c.file), c.want) << c.file;
}

TEST(SourcePathTest, RewriteTouchesOnlySourceLocations) {
  // The group name passed along must make no difference: the rewrite looks only at the attribute's
  // key and kind.
  slog::Attr got{"source",
                 slog::Value::SourceLoc({"void f()", "/x/internal/a.cc", 9})};
  shortenSourcePath({"g"}, got);
  ASSERT_EQ(got.value.kind(), slog::Value::Kind::kSource);
  EXPECT_EQ(got.key, "source");
  EXPECT_EQ(got.value.source().function, "void f()");
  EXPECT_EQ(got.value.source().file, "/internal/a.cc");
  EXPECT_EQ(got.value.source().line, 9);

  // Text under the key "source", and a location under another key.
  slog::Attr text = slog::String("source", "/x/y.cc");
  shortenSourcePath({}, text);
  EXPECT_EQ(text.value.string(), "/x/y.cc");
  slog::Attr other{"where", slog::Value::SourceLoc({"", "/x/y.cc", 1})};
  shortenSourcePath({}, other);
  EXPECT_EQ(other.value.source().file, "/x/y.cc");
}

TEST(AgentLogTest, DefaultLoggerSetRecordAndLineFormat) {
  TempDir tmp;
  Harness h;
  AgentLog log = initDefaultLogger(h.Deps(tmp.Path("data")));
  ASSERT_TRUE(log.writer->WaitForCleanup(kCleanupBound));
  EXPECT_EQ(log.path, tmp.Path("data/agent.log"));
  EXPECT_EQ(log.retention, 3);
  EXPECT_TRUE(h.plain.empty());
  EXPECT_EQ(h.made_default, log.logger);

  auto lines = Lines(h.out->text());
  // A single line also shows that a newly made log file brings no warning about its permissions.
  ASSERT_EQ(lines.size(), 1u);
  // The ordered type keeps the keys as they stand in the text. The plain json type sorts them,
  // which would make the order check below meaningless.
  auto j = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "source", "msg",
                                            "service", "file", "MaxBackups"}));
  // The fraction has one to nine digits and may not end in zero, so ".12" matches and ".120" does
  // not. A time on the whole second has no fraction at all.
  EXPECT_TRUE(RE2::FullMatch(
      j["time"].get<std::string>(),
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))"))
      << j["time"];
  EXPECT_EQ(j["level"], "INFO");
  EXPECT_EQ(j["source"]["file"], "/internal/settings/agent_log.cc");
  // Only the name is searched for, because the full spelling of a function's signature depends on
  // the compiler.
  EXPECT_NE(j["source"]["function"].get<std::string>().find("setLogger"),
            std::string::npos);
  EXPECT_GT(j["source"]["line"].get<int>(), 0);
  EXPECT_EQ(j["msg"], "Default logger set");
  EXPECT_EQ(j["service"], "settings");
  EXPECT_EQ(j["file"], tmp.Path("data/agent.log"));
  EXPECT_EQ(j["MaxBackups"], 3);

  // The same line went to the file, after standard output.
  EXPECT_EQ(ReadAll(log.path), lines[0] + "\n");

  // The line printer writes to both targets as well.
  ASSERT_NE(h.line_printer, nullptr);
  // Written straight to the shared writer, so the text arrives as it is, without a JSON record
  // around it.
  ASSERT_TRUE(h.line_printer->Write("a plain line\n"));
  EXPECT_EQ(Lines(h.out->text()).back(), "a plain line");
  EXPECT_EQ(Lines(ReadAll(log.path)).back(), "a plain line");

  // The settings component logger carries "service" = "config"; Debug
  // records appear nowhere.
  log.settings_logger->Debug("not written");
  log.settings_logger->Warn("from settings");
  auto last = nlohmann::json::parse(Lines(h.out->text()).back());
  EXPECT_EQ(last["msg"], "from settings");
  EXPECT_EQ(last["service"], "config");
  // The announcement, the plain line and the warning make three; a Debug record let through would
  // make four.
  EXPECT_EQ(Lines(h.out->text()).size(), 3u);
  EXPECT_EQ(Lines(ReadAll(log.path)).size(), 3u);
}

TEST(AgentLogTest, RecordWithoutCallerInformationHasSourceFileDot) {
  TempDir tmp;
  Harness h;
  AgentLog log = initDefaultLogger(h.Deps(tmp.path()));
  ASSERT_TRUE(log.writer->WaitForCleanup(kCleanupBound));
  // What the plain-text logger hands the default logger once it is routed
  // there: an Info record with no source.
  slog::Record r;
  r.time = std::chrono::system_clock::now();
  r.level = slog::Level::kInfo;
  r.message = "a line of the plain-text logger";
  log.logger->LogRecord(base::Context::Background(), r);
  std::string line = Lines(h.out->text()).back();
  // The match runs to the closing brace, so it also proves that a source without function or line
  // leaves those keys out. The "." is what shortSourcePath gives for an empty path.
  EXPECT_NE(
      line.find(
          R"("level":"INFO","source":{"file":"."},"msg":"a line of the plain-text logger"})"),
      std::string::npos)
      << line;
}

TEST(AgentLogTest, RetentionFromTheEnvironment) {
  const std::string over = [] {
    std::string s = std::to_string(Limits::max());
    ++s.back();
    return s;
  }();
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::intptr_t want;
    bool message;
  };
  const Case cases[] = {
      {"unset", std::nullopt, 3, false},
      {"empty counts as unset", "", 3, false},
      {"five", "5", 5, false},
      {"minus one keeps all", "-1", -1, false},
      {"plus sign", "+2", 2, false},
      {"text gives zero", "abc", 0, true},
      {"beyond the word", over, Limits::max(), true},
  };
  // More than any small count in the table, so that 3, 5 and 2 each force some files to be
  // removed.
  constexpr int kOldBackups = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directory(tmp.Path("data"));
    for (int i = 0; i < kOldBackups; ++i) {
      // The names follow the pattern of rotated files, so the writer takes them for its own
      // backups. The single digit after the zero limits the loop to nine files.
      std::ofstream(tmp.Path("data/agent-2024-01-0" + std::to_string(i + 1) +
                             "T00-00-00.000.log"))
          << "old\n";
    }
    Harness h;
    if (c.value) h.env["LOG_RETENTION_FILE_COUNT"] = *c.value;
    AgentLog log = initDefaultLogger(h.Deps(tmp.Path("data")));
    // The backups may still be disappearing when set-up returns, so counting must wait for the
    // clean-up.
    ASSERT_TRUE(log.writer->WaitForCleanup(kCleanupBound));
    EXPECT_EQ(log.retention, c.want);
    if (c.message) {
      EXPECT_EQ(h.plain, std::vector<std::string>{
                             "Unable to convert LOG_RETENTION_FILE_COUNT=" +
                             *c.value + " to int"});
    } else {
      EXPECT_TRUE(h.plain.empty());
    }
    auto j = nlohmann::json::parse(Lines(h.out->text()).at(0));
    EXPECT_EQ(j["MaxBackups"].get<std::int64_t>(), c.want);
    // The first write opened the file, which removed the oldest backups
    // beyond the count. Beside them: the log and its lock file.
    std::size_t want_backups =
        c.want > 0 && c.want < kOldBackups ? c.want : kOldBackups;
    // A count of 3 leaves 3 backups and 5 entries in all. Zero, minus one and the largest word
    // remove nothing and leave 9, so the unreadable "abc", which gives zero, deletes no old logs.
    EXPECT_EQ(static_cast<std::size_t>(
                  std::distance(fs::directory_iterator(tmp.Path("data")),
                                fs::directory_iterator())),
              want_backups + 2);
  }
}

// A regular file stands where a parent directory is needed, which fails for root too, unlike a
// directory without write permission. Both messages are expected, the directory's first.
TEST(AgentLogTest, DirectoryAndFileFailuresAreReportedAndSetUpGoesOn) {
  TempDir tmp;
  std::ofstream(tmp.Path("blocker")) << "a file where a directory should be";
  Harness h;
  const std::string dir = tmp.Path("blocker/data");
  AgentLog log = initDefaultLogger(h.Deps(dir));
  ASSERT_TRUE(log.writer->WaitForCleanup(kCleanupBound));
  EXPECT_EQ(h.plain,
            (std::vector<std::string>{
                "Failed to create log directory '" + dir + "' : mkdir " +
                    tmp.Path("blocker") + ": Not a directory",
                "Failed to open log file '" + dir + "/agent.log' : open " +
                    dir + "/agent.log: Not a directory",
            }));
  // Records still reach standard output.
  auto lines = Lines(h.out->text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "Default logger set");
}

// Builds the agent log in `data_dir` as the user `uid` (when running as
// root) and reports through the exit status whether the announcing record
// reached the log file. Runs in a child process.
[[noreturn]] void BuildAsUser(const std::string& data_dir, uid_t uid,
                              gid_t gid) {
  ::alarm(60);  // never outlive a stuck set-up
  ::umask(022);
  if (::geteuid() == 0) {
    // The order matters: groups, then group id, then user id, since the first two calls need the
    // privilege that the last one gives up. Setting the real, effective and saved ids together
    // leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(10);
    }
  }
  Harness h;
  AgentLog log = initDefaultLogger(h.Deps(data_dir));
  log.writer->WaitForCleanup(kCleanupBound);
  // Any set-up message counts as a failure. Statuses 10, 11 and 12 tell apart a failed change of
  // user, a reported set-up error and a missing record. Leaving by _exit skips destructors and
  // exit handlers, so the child does not run the clean-up that belongs to the parent's test.
  if (!h.plain.empty()) {
    for (const auto& p : h.plain) std::fprintf(stderr, "%s\n", p.c_str());
    ::_exit(11);
  }
  if (ReadAll(log.path).find("Default logger set") == std::string::npos)
    ::_exit(12);
  ::_exit(0);
}

TEST(AgentLogTest, NonRootAgentCreatesItsLogDirectoriesAndFile) {
  TempDir tmp;
  // Used when the system has no "nobody" entry.
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* pw = ::getpwnam("nobody")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  // A directory the unprivileged user may write, under one it may enter.
  const std::string base_dir = tmp.Path("home");
  ASSERT_TRUE(fs::create_directory(base_dir));
  // Others may pass through the temporary directory but not list it, which is enough for the child
  // to reach "home".
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(base_dir.c_str(), uid, gid), 0);
  }
  // None of the three levels exists yet, so set-up has to create every one of them.
  const std::string data_dir = base_dir + "/lumor/data/logs";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child never returns from this call, so only the parent goes on to wait and check.
  if (pid == 0) BuildAsUser(data_dir, uid, gid);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // False when a signal ended the child, as the alarm does after 60 seconds.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);

  for (const char* d : {"/lumor", "/lumor/data", "/lumor/data/logs"}) {
    struct stat st {};
    ASSERT_EQ(::stat((base_dir + d).c_str(), &st), 0) << d;
    // The mask drops the file type bits. The child's umask of 022 takes nothing from 0755 or 0644,
    // so the modes asked for are the modes found.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << d;
  }
  struct stat st {};
  ASSERT_EQ(::stat((data_dir + "/agent.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  if (::geteuid() == 0) {
    // Ownership shows that the file was made after the change of user; without root there was no
    // change to prove.
    EXPECT_EQ(st.st_uid, uid);
  }
}

}  // namespace
}  // namespace lumor::settings
