#include "pkg/base/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace lumor::base {
namespace {

namespace fs = std::filesystem;

int CountOpenFds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumor-fs-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path dir_;
};

TEST_F(ReadFileTest, RegularFilesAndKernelFiles) {
  EXPECT_EQ(ReadFile(Write("empty", "")).value_or("x"), "");
  const std::string binary("a\0b\xff\n", 5);
  EXPECT_EQ(ReadFile(Write("binary", binary)).value_or(""), binary);
  // A kernel file reports size 0 yet has content.
  auto status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->rfind("Name:", 0), 0u);
  // Symbolic links are followed to the file.
  fs::create_symlink(dir_ / "binary", dir_ / "link");
  EXPECT_EQ(ReadFile(dir_ / "link").value_or(""), binary);
}

TEST_F(ReadFileTest, SizeLimit) {
  const fs::path p = Write("ten", "0123456789");
  EXPECT_EQ(ReadFile(p, 10).value_or(""), "0123456789");
  auto over = ReadFile(p, 9);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().IsErrno(EFBIG)) << over.error().message();
  EXPECT_NE(over.error().message().find(p.string()), std::string::npos);

  // The default limit holds for a file that keeps growing past it.
  const fs::path big = dir_ / "big";
  {
    std::ofstream out(big, std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (size_t i = 0; i <= kMaxReadFileSize / chunk.size(); ++i) out << chunk;
  }
  auto r = ReadFile(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().IsErrno(EFBIG));
}

// A text longer than the first buffer ReadFileText takes: every byte in
// place across the buffer's growths, and the limit holding at and around the
// length, where the buffer's last byte is what tells a longer file.
TEST_F(ReadFileTest, TextsAcrossBufferGrowthAndAtTheLimit) {
  std::string text;
  for (int i = 0; text.size() < 3 * 4096 + 5; ++i) text += std::to_string(i);
  const fs::path p = Write("long", text);
  for (std::size_t limit : {text.size(), text.size() + 1, kMaxReadFileSize}) {
    SCOPED_TRACE(limit);
    auto got = ReadFileText(p, {}, limit);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->view(), text);
    EXPECT_EQ(ReadFile(p, limit).value_or(""), text);
  }
  for (std::size_t limit :
       {text.size() - 1, std::size_t{4096}, std::size_t{0}}) {
    SCOPED_TRACE(limit);
    auto over = ReadFileText(p, {}, limit);
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(over.error().IsErrno(EFBIG)) << over.error().message();
  }
  auto empty = ReadFileText(Write("empty", ""), {}, 0);
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(empty->view(), "");

  // Through a caller's scratch: read in place while the text fits, moved to
  // a buffer of its own when it does not, the limit the same either way.
  for (std::size_t size : {std::size_t{1}, std::size_t{100}, text.size(),
                           text.size() + 1, 2 * text.size()}) {
    SCOPED_TRACE(size);
    std::string scratch(size, '#');
    auto got = ReadFileText(p, scratch);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->view(), text);
    EXPECT_EQ(got->view().data() == scratch.data(), size > text.size());
    auto over = ReadFileText(p, scratch, text.size() - 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(over.error().IsErrno(EFBIG)) << over.error().message();
  }
}

// Files that are not regular files give an error at once: none of them may
// block the reader or feed it without end.
TEST_F(ReadFileTest, RefusesWhatIsNotARegularFile) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  const int fds_before = CountOpenFds();

  struct Case {
    const char* name;
    fs::path path;
    int want_errno;  // 0: any error
  };
  const Case cases[] = {
      {"FIFO without a writer", fifo, 0},
      {"endless device behind a link", dir_ / "zero", 0},
      {"character device", "/dev/null", 0},
      {"directory", dir_, EISDIR},
      {"missing", dir_ / "missing", ENOENT},
      {"below a file", dir_ / "fifo" / "x", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bounded: should the read ever block, a writer on the FIFO releases it
    // and the case fails instead of hanging the test.
    auto pending =
        std::async(std::launch::async, [&] { return ReadFile(c.path); });
    if (pending.wait_for(std::chrono::seconds(10)) !=
        std::future_status::ready) {
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ADD_FAILURE() << "ReadFile blocked";
      pending.wait();
      if (w >= 0) ::close(w);
      continue;
    }
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    if (c.want_errno != 0) {
      EXPECT_TRUE(r.error().IsErrno(c.want_errno)) << r.error().message();
    }
    EXPECT_NE(r.error().message().find(c.path.string()), std::string::npos)
        << r.error().message();
  }
  EXPECT_EQ(CountOpenFds(), fds_before);
}

// A system path under a root is the root's directory joined with the path
// without its leading slashes, the same text and components as `dir / rel`.
TEST(RootTest, PathUnderTheRoot) {
  struct Case {
    std::string dir;
    std::string abs;
    std::string want;
  } cases[] = {
      {"/", "/proc/stat", "/proc/stat"},
      {"/", "proc/stat", "/proc/stat"},
      {"/", "", "/"},
      {"/tmp/fixture", "/proc/self/stat", "/tmp/fixture/proc/self/stat"},
      {"/tmp/fixture/", "//sys/class/net", "/tmp/fixture/sys/class/net"},
      {"/tmp/fixture", "/", "/tmp/fixture/"},
      {"fixture", "/etc/os-release", "fixture/etc/os-release"},
      {"", "/etc/os-release", "etc/os-release"},
      {"/tmp/fixture", "/sys/class/net//speed",
       "/tmp/fixture/sys/class/net//speed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + " + " + c.abs);
    const fs::path got = Root(c.dir).Path(c.abs);
    EXPECT_EQ(got.native(), c.want);
    std::string_view rel = c.abs;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    const fs::path joined = fs::path(c.dir) / rel;
    EXPECT_EQ(got, joined);
    EXPECT_EQ(got.native(), joined.native());
  }
}

}  // namespace
}  // namespace lumor::base
