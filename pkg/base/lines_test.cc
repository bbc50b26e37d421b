/*
 * Runs ForEachLine on small files written to a temporary directory. One table covers splitting,
 * cutting and lines that cross the edge of a read; the other tests cover stopping early and paths
 * that are not regular files. The expected lines are compared whole and in order, so a lost,
 * doubled or joined line shows up.
 */
#include "pkg/base/lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumor::base {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory named after the process id, so that test processes running at once
// do not share files.
class LinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lines_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& content) {
    // The name is the same each time, so a second Write in one test replaces the first file.
    fs::path p = dir_ / "f";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }
  fs::path dir_;
};

std::vector<std::string> All(const fs::path& p, std::size_t max_line) {
  std::vector<std::string> out;
  Status st = ForEachLine(
      p,
      [&](std::string_view l) {
        // Copies the line, as the view may point into a buffer that the next read overwrites.
        out.emplace_back(l);
        return true;
      },
      max_line);
  EXPECT_TRUE(st.has_value());
  return out;
}

TEST_F(LinesTest, SplitsAtNewlines) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t max_line;
    std::vector<std::string> want;
  };
  const std::string across(40000, 'x');  // longer than one read
  // Ends three bytes before the end of the first 16 KiB read, so the next
  // line starts in one read and ends in the next.
  const std::string before(16380, 'y');
  // With 16380 bytes and a newline, the first read has three bytes left: it ends with "abc", and
  // "def" comes with the second.
  const Case cases[] = {
      {"empty file", "", 100, {}},
      {"one line", "a\n", 100, {"a"}},
      {"last line without newline", "a\nb", 100, {"a", "b"}},
      {"empty lines kept", "\n\na\n", 100, {"", "", "a"}},
      {"carriage return kept", "a\r\n", 100, {"a\r"}},
      {"long line cut, next line whole", "abcdefgh\nij\n", 4, {"abcd", "ij"}},
      {"line across reads", across + "\nz\n", 100000, {across, "z"}},
      {"line across reads cut", across + "\nz", 3, {"xxx", "z"}},
      {"short line across reads",
       before + "\nabcdef\nz\n",
       100000,
       {before, "abcdef", "z"}},
      {"short line across reads cut",
       before + "\nabcdef\nz",
       4,
       {"yyyy", "abcd", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(All(Write(c.content), c.max_line), c.want);
  }
}

TEST_F(LinesTest, StopsWhenAsked) {
  fs::path p = Write("a\nb\nc\n");
  std::vector<std::string> seen;
  ASSERT_TRUE(ForEachLine(p, [&](std::string_view l) {
                seen.emplace_back(l);
                // The line that ends the reading has itself been handed over, so "b" is seen and
                // "c" is not.
                return l != "b";
              }).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(LinesTest, RefusesWhatIsNotARegularFile) {
  auto never = [](std::string_view) {
    ADD_FAILURE() << "no line expected";
    return true;
  };
  Status missing = ForEachLine(dir_ / "missing", never);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsErrno(ENOENT));

  Status dir = ForEachLine(dir_, never);
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().IsErrno(EISDIR));

  // A FIFO without a writer would block a reading open forever.
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Returning at all is half of the test; which error comes back is left open.
  EXPECT_FALSE(ForEachLine(fifo, never).has_value());
}

}  // namespace
}  // namespace lumor::base
