#include "pkg/logfile/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "pkg/logfile/file_testing.h"
#include "tests/support/temp_dir.h"

namespace lumor::logfile {
namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

using testing::Names;
using testing::ReadAll;
using testing::WriteFile;

// The permission bits of `path`, or ~0 when it cannot be looked at.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~mode_t{0};
}

// A umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Whatever mode a caller asks for and whatever the umask, a file made here
// is never writable by group or others; the umask still narrows it.
TEST(OpenOrCreateTest, AFileItMakesIsNeverWritableByOthers) {
  struct Case {
    mode_t asked, umask, want;
  };
  const Case cases[] = {
      {0644, 0, 0644}, {0666, 0, 0644}, {0777, 0, 0644},
      {0600, 0, 0600}, {0664, 0, 0644}, {0666, 077, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << "asked 0" << c.asked << ", umask 0" << c.umask);
    TempDir tmp;
    base::UniqueFd dir(
        ::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    struct stat st {};
    Umask mask(c.umask);
    auto fd = OpenOrCreate(dir.get(), "agent.log", tmp.Path("agent.log"),
                           kAppendFlags, c.asked, st);
    ASSERT_TRUE(fd) << fd.error().message();
    EXPECT_EQ(ModeOf(tmp.Path("agent.log")), c.want);
    EXPECT_EQ(st.st_mode & 07777, c.want);
  }
}

// A present file of this user that group or others can write loses those
// bits, through the descriptor, and the caller learns it; one that already
// is its owner's alone to write is left as it is and not reported.
TEST(EnsureFileTest, TakesTheOthersWriteBitsOffAnExistingFile) {
  struct Case {
    mode_t before, after;
    bool reported;
  };
  const Case cases[] = {
      {0666, 0644, true},  {0662, 0640, true},  {0620, 0600, true},
      {0644, 0644, false}, {0600, 0600, false}, {0400, 0400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "0" << c.before);
    // A file without its owner's write bit opens for writing only as root
    // (a package build runs as another user).
    if ((c.before & 0200) == 0 && ::geteuid() != 0) continue;
    TempDir tmp;
    const std::string log = tmp.Path("agent.log");
    WriteFile(log, "history\n");
    ASSERT_EQ(::chmod(log.c_str(), c.before), 0);
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);

    auto found = EnsureFile(log, 0644);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->found_mode, c.before);
    EXPECT_EQ(found->others_could_write, c.reported);
    EXPECT_EQ(found->drop_error, 0);
    EXPECT_EQ(ModeOf(log), c.after);
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one";
    EXPECT_EQ(ReadAll(log), "history\n");
  }
}

// Another user's file is not this user's to change (nor could it be): it
// is left as it is and not reported.
TEST(EnsureFileTest, LeavesAnotherUsersFileAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempDir tmp;
  const std::string log = tmp.Path("agent.log");
  WriteFile(log, "");
  ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
  auto found = EnsureFile(log, 0644);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_FALSE(found->others_could_write);
  EXPECT_EQ(ModeOf(log), 0666u);
}

TEST(EnsureFileTest, MakesAMissingFileWhateverTheUmask) {
  TempDir tmp;
  const std::string log = tmp.Path("agent.log");
  Umask mask(0);
  auto found = EnsureFile(log, 0666);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_FALSE(found->others_could_write);
  EXPECT_EQ(ModeOf(log), 0644u);
}

// Each way of renaming a backup moves the file, and none replaces a file
// that already has the new name.
TEST(RenameNoReplaceTest, EveryMethodMovesAndNoneReplaces) {
  for (RenameMethod m :
       {RenameMethod::kBest, RenameMethod::kLink, RenameMethod::kCheck}) {
    SCOPED_TRACE(static_cast<int>(m));
    TempDir tmp;
    base::UniqueFd dir_fd(
        ::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd.valid());
    const int dir = dir_fd.get();
    WriteFile(tmp.Path("a"), "a");
    WriteFile(tmp.Path("taken"), "taken");
    EXPECT_EQ(RenameNoReplace(dir, "a", "taken", m), EEXIST);
    EXPECT_EQ(ReadAll(tmp.Path("a")), "a");
    EXPECT_EQ(ReadAll(tmp.Path("taken")), "taken");
    EXPECT_EQ(RenameNoReplace(dir, "a", "b", m), 0);
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"b", "taken"}));
    EXPECT_EQ(ReadAll(tmp.Path("b")), "a");
    struct stat st {};
    ASSERT_EQ(::stat(tmp.Path("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(RenameNoReplace(dir, "missing", "c", m), ENOENT);
  }
}

TEST(MakeDirsTest, CreatesParentsWithTheGivenMode) {
  TempDir tmp;
  mode_t old = ::umask(022);
  auto st = MakeDirs(tmp.Path("a/b/c/"), 0755);
  ::umask(old);
  ASSERT_TRUE(st);
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    struct stat s {};
    ASSERT_EQ(::stat(tmp.Path(d).c_str(), &s), 0) << d;
    EXPECT_EQ(s.st_mode & 0777, 0755u) << d;
  }
  EXPECT_TRUE(MakeDirs(tmp.Path("a/b"), 0755));  // already there
}

TEST(MakeDirsTest, MakesEachLevelOnceAndRefusesWhatCannotBeMade) {
  TempDir tmp;
  WriteFile(tmp.Path("file"), "x");
  fs::create_directories(tmp.Path("real"));
  fs::create_directory_symlink(tmp.Path("real"), tmp.Path("link"));
  // 250 levels, 3,000 bytes: within the system's limit, far beyond a few.
  // (Longer names than one letter keep the clean-up's tree walk cheap.)
  std::string deep = tmp.Path("deep");
  while (deep.size() < 3000) deep += "/level-dir-0";
  std::string too_long = tmp.Path("long");
  while (too_long.size() < PATH_MAX) too_long += "/d";

  struct Case {
    const char* name;
    std::string dir;
    int err;              // 0 for success
    std::string made;     // a directory there afterwards
    std::string message;  // of the error
  };
  const Case cases[] = {
      {"repeated and trailing slashes", tmp.Path("a//b///c//"), 0,
       tmp.Path("a/b/c"), ""},
      {"deep", deep, 0, deep, ""},
      {"through a link to a directory", tmp.Path("link/x/y"), 0,
       tmp.Path("real/x/y"), ""},
      {"under a file", tmp.Path("file/x/y"), ENOTDIR, "",
       "mkdir " + tmp.Path("file") + ": Not a directory"},
      {"longer than the system takes", too_long, ENAMETOOLONG, "",
       "mkdir " + too_long + ": File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = MakeDirs(c.dir, 0755);
    if (c.err == 0) {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_TRUE(fs::is_directory(c.made));
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().IsErrno(c.err)) << st.error().message();
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
  // Nothing of the refused paths was made.
  EXPECT_FALSE(fs::exists(tmp.Path("long")));
  EXPECT_TRUE(fs::is_regular_file(tmp.Path("file")));
}

}  // namespace
}  // namespace lumor::logfile
