/*
 * Checks that the ways of splitting a text into lines agree: Lines and NextLine over memory,
 * LineBuffer over pieces, and ForEachLine over a file. The file tests write into a directory of
 * their own, while the others need no file system. The callbacks copy each line they keep, because
 * a view may point into a buffer that is reused once the callback returns. Limits and piece
 * boundaries are chosen so that lines end before, at and after them.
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

// The process id in the directory name keeps test processes running at the same time apart. Tests
// within one process run in turn and make and remove the same directory.
class LinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lines_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& content) {
    fs::path p = dir_ / "f";
    // Binary mode keeps line ends as given. The temporary stream is closed at the end of this
    // statement, so the content is in the file before the path is returned; each call replaces the
    // file of the one before.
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
        out.emplace_back(l);
        return true;
      },
      max_line);
  // EXPECT and not ASSERT, which returns without a value and so cannot be used in a function that
  // returns one.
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
  // In the last row the first read ends after "abc" and the next brings "def". With a limit of 4
  // there is room for one more byte, so "abcd" is handed over. The 40000-byte line spans three
  // full reads, and with a limit of 3 only its first "xxx" is ever stored.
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

// The text forms give the lines the file form gives.
TEST(LinesOfTextTest, SplitsAtLineFeeds) {
  // The row with NUL bytes gives its length of 5, since a view made from the bare literal would
  // end after the "a".
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"\n\na\n", {"", "", "a"}},
      {"a\r\nb\r", {"a\r", "b\r"}},
      {std::string_view("a\0b\n\0", 5),
       {std::string("a\0b", 3), std::string(1, '\0')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::vector<std::string> got;
    for (std::string_view line : Lines(c.text)) got.emplace_back(line);
    EXPECT_EQ(got, c.want);

    // NextLine, and whether each line had its line feed.
    std::vector<std::string> next;
    std::string_view rest = c.text, line;
    bool terminated = false;
    while (NextLine(rest, line, &terminated)) {
      next.emplace_back(line);
      // If text remains, the line just taken had a line feed; if none does, it had one only when
      // the whole text ends in one. For "a\nb" that gives true, then false.
      EXPECT_EQ(terminated, !rest.empty() || c.text.ends_with('\n'));
    }
    EXPECT_EQ(next, c.want);

    // A LineBuffer fed the text a byte at a time.
    std::vector<std::string> fed;
    LineBuffer buffer;
    auto keep = [&](std::string_view l, bool cut) {
      EXPECT_FALSE(cut);
      fed.emplace_back(l);
      return true;
    };
    // `ch` is gone after each round, so this works only because Feed copies an unfinished line. A
    // lone line feed with nothing pending gives an empty line.
    for (char ch : c.text)
      ASSERT_TRUE(buffer.Feed(std::string_view(&ch, 1), keep));
    buffer.Finish(keep);
    EXPECT_EQ(fed, c.want);
  }
}

TEST(LineBufferTest, CutsLongLinesAndSaysSo) {
  struct Got {
    std::string line;
    bool cut;
    bool operator==(const Got&) const = default;
  };
  // With a limit of 4, "ab" and "cd" fill the room exactly and are not cut, while the "e" after
  // them finds no room and sets the flag. The "xyz" that follows shows the flag is cleared for the
  // next line. The last row is cut and handed over only by Finish.
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    std::vector<Got> want;
  } cases[] = {
      {"within one piece",
       {"abcdef\nabcd\n"},
       {{"abcd", true}, {"abcd", false}}},
      {"across pieces",
       {"ab", "cd", "e\nxy", "z\n"},
       {{"abcd", true}, {"xyz", false}}},
      {"exactly the limit across pieces", {"ab", "cd\n"}, {{"abcd", false}}},
      {"last line cut", {"abc", "defg"}, {{"abcd", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Got> got;
    LineBuffer buffer(4);
    auto keep = [&](std::string_view l, bool cut) {
      got.push_back({std::string(l), cut});
      return true;
    };
    for (std::string_view p : c.pieces) ASSERT_TRUE(buffer.Feed(p, keep));
    buffer.Finish(keep);
    EXPECT_EQ(got, c.want);
  }
}

TEST(LineBufferTest, StopsWhenAsked) {
  LineBuffer buffer;
  std::vector<std::string> seen;
  auto until_b = [&](std::string_view l, bool) {
    seen.emplace_back(l);
    return l != "b";
  };
  // "a" is handed over and "b" only stored, so nothing has asked to stop yet. The line feed in the
  // next piece completes "b", and "c" in that same piece is never handed over.
  EXPECT_TRUE(buffer.Feed("a\nb", until_b));
  EXPECT_FALSE(buffer.Feed("\nc\n", until_b));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(LinesTest, StopsWhenAsked) {
  fs::path p = Write("a\nb\nc\n");
  std::vector<std::string> seen;
  // Stopping early counts as success, not as an error.
  ASSERT_TRUE(ForEachLine(p, [&](std::string_view l) {
                seen.emplace_back(l);
                return l != "b";
              }).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(LinesTest, RefusesWhatIsNotARegularFile) {
  // Fails the test if it is called at all, so a refusal must come before any line is handed over.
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
  // Only the refusal is checked here, not which errno it carries.
  EXPECT_FALSE(ForEachLine(fifo, never).has_value());
}

}  // namespace
}  // namespace lumor::base
