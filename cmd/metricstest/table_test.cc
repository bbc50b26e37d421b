/*
 * Pins the exact text of the results table, the summary line and the escaping applied to text from
 * outside. Table output is first split into lines, so the tests address it by index: 0 is the
 * empty line, 1 the header, 2 the rule, and result rows start at 3. Expected rows are spelled out
 * with their padding, so a changed column width, cut length or escape form fails here.
 */
#include "cmd/metricstest/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/base/utf8.h"

namespace lumor::metricstest {
namespace {

// Three bytes but one code point: a label holding it would come out two spaces short if columns
// were padded by bytes.
const std::string kDash = "\xe2\x80\x94";  // em dash, 3 bytes

// Splits at each newline and drops it, so "\na\n" gives "" and "a". Text after the last newline is
// not returned; it fails the calling test instead.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  // After the loop, start is one past the last newline, which equals the size only if nothing
  // follows it.
  EXPECT_EQ(start, text.size()) << "text does not end with a newline";
  return out;
}

TEST(TableTest, HeaderAndRule) {
  std::vector<std::string> lines = Lines(FormatTable({}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  // NOTE is the last column and gets no padding, so the line ends with the word itself.
  EXPECT_EQ(lines[1],
            "ID       METRIC                         STATUS     VALUE          "
            "                NOTE");
  EXPECT_EQ(lines[2],
            "-------- ------------------------------ ---------- "
            "------------------------------ "
            "----------");
}

TEST(TableTest, Rows) {
  struct Case {
    const char* name;
    result in;
    std::string want;
  };
  // At 32 bytes it is over the 30-byte limit; 27 bytes and "..." then fill the cell exactly,
  // leaving just the column gap. Its first 30 bytes serve as the longest value that stays whole.
  const std::string ssid32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  // The cut at 27 bytes keeps 13 whole characters (26 bytes) and the first byte of the next, shown
  // as U+FFFD. That makes 13 + 1 + 3 = 17 code points, hence 13 spaces of padding.
  std::string accents;  // 16 x "é": 32 bytes, 16 code points
  for (int i = 0; i < 16; ++i) accents += "\xc3\xa9";
  std::string dashes10;  // 30 bytes, 10 code points: not cut
  for (int i = 0; i < 10; ++i) dashes10 += kDash;

  // Rows with an empty note still end in the value's padding and the column gap, so the expected
  // text has trailing spaces. A field wider than its column is followed by the gap alone.
  const Case cases[] = {
      {"plain",
       {"1.1a", "System CPU usage (%)", "OK", "3.52", ""},
       "1.1a     System CPU usage (%)           OK         3.52                "
       "           "},
      {"em dash label padded by code points",
       {"2.1.1", "WiFi " + kDash + " SSID", "OK", "HomeNet", ""},
       "2.1.1    WiFi " + kDash +
           " SSID                    OK         HomeNet                       "
           " "},
      {"32-character SSID cut to 27 and ...",
       {"2.1.1", "WiFi " + kDash + " SSID", "OK", ssid32, ""},
       "2.1.1    WiFi " + kDash + " SSID                    OK         " +
           ssid32.substr(0, 27) + "... "},
      {"exactly 30 bytes kept",
       {"x", "m", "OK", ssid32.substr(0, 30), "note"},
       "x        m                              OK         " +
           ssid32.substr(0, 30) + " note"},
      {"30 bytes of em dashes kept, padded by code points",
       {"x", "m", "OK", dashes10, ""},
       "x        m                              OK         " + dashes10 +
           std::string(20, ' ') + " "},
      {"a cut that splits a character shows U+FFFD in its place",
       {"x", "m", "OK", accents, ""},
       "x        m                              OK         " +
           accents.substr(0, 26) + "\xef\xbf\xbd..." + std::string(13, ' ') +
           " "},
      {"not applicable shows a dash and the note",
       {"2.1.7", "Wired " + kDash + " link speed", "N/A", "<nil>",
        "N/A (wifi)"},
       "2.1.7    Wired " + kDash +
           " link speed             N/A        -                              "
           "N/A (wifi)"},
      {"long fields push the line",
       {"2.4.2b-long", "A metric label that is longer than thirty", "MISSING",
        "<nil>", "n"},
       "2.4.2b-long A metric label that is longer than thirty MISSING    <nil> "
       "                         n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = Lines(FormatTable({c.in}));
    // Fatal on mismatch, because lines[3] below would be out of range.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], c.want);
  }
}

TEST(TableTest, RowsInListOrder) {
  // The identifiers are in descending order, so sorting by them would swap the rows and fail.
  std::vector<result> rs = {{"b", "m", "OK", "1", ""},
                            {"a", "m", "MISSING", "", ""}};
  std::vector<std::string> lines = Lines(FormatTable(rs));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3].substr(0, 2), "b ");
  EXPECT_EQ(lines[4].substr(0, 2), "a ");
}

TEST(SummaryTest, CountsSkipNotApplicable) {
  std::vector<result> rs;
  for (int i = 0; i < 30; ++i) rs.push_back({"ok", "m", "OK", "1", ""});
  for (int i = 0; i < 3; ++i) rs.push_back({"mi", "m", "MISSING", "", ""});
  for (int i = 0; i < 5; ++i) rs.push_back({"na", "m", "N/A", "", ""});
  rs.push_back({"p", "m", "PARTIAL", "0", ""});
  rs.push_back({"e", "m", "ERROR", "-1.00", ""});
  rs.push_back(
      {"lower", "m", "ok", "1", ""});  // only exactly "OK" counts as OK
  Tally t = CountResults(rs);
  EXPECT_EQ(t.ok, 30);
  // 41 rows less the five "N/A" ones; MISSING, PARTIAL, ERROR and the lower-case "ok" all count
  // towards the total.
  EXPECT_EQ(t.total, 36);
  EXPECT_EQ(FormatSummary({30, 33}, "linux", "arm", "probe-7"),
            "\n30/33 on linux/arm (probe-7)\n\n");
  EXPECT_EQ(FormatSummary({0, 0}, "linux", "amd64", ""),
            "\n0/0 on linux/amd64 ()\n\n");
}

TEST(VisibleTest, ControlsAndInvalidBytesShownAsText) {
  const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The C1 literals are split before "31m" because a hex escape takes in every hex digit that
  // follows. The NUL case passes a length, since construction from a plain literal would stop at
  // the NUL. In "\xc3(" the parenthesis cannot continue the sequence, so only the lead byte is
  // replaced.
  const Case cases[] = {
      {"printable ASCII unchanged", "HomeNet-5G <&> \\x1b",
       "HomeNet-5G <&> \\x1b"},
      {"multi-byte characters unchanged",
       "caf\xc3\xa9 " + kDash + " \xe2\x80\xa8",
       "caf\xc3\xa9 " + kDash + " \xe2\x80\xa8"},
      {"title and clear-screen sequences", "\x1b]0;owned\x07\x1b[2J",
       "\\x1b]0;owned\\x07\\x1b[2J"},
      {"line breaks and tab", "a\tb\r\nc", "a\\x09b\\x0d\\x0ac"},
      {"NUL and DEL", std::string("x\0y\x7f", 4), "x\\x00y\\x7f"},
      {"C1 control as a character",
       "\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"C1 control as a raw byte",
       "\x9b"
       "31m",
       kReplacement + "31m"},
      {"invalid bytes one U+FFFD each", "\xff\xfe\xc3(",
       kReplacement + kReplacement + kReplacement + "("},
      {"cut sequence", "a\xe2\x82", "a" + kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Visible(c.in), c.want);
  }
}

// An SSID that would set the terminal's title and clear the screen, a tool
// output with BEL, bytes that are not UTF-8: none reaches the terminal raw,
// and the columns after them start where they start in a printable row.
TEST(TableTest, HostileTextsShownVisiblyInTheirColumns) {
  const std::vector<result> rs = {
      {"2.1.1", "WiFi " + kDash + " SSID", "OK", "HomeNet", "plain"},
      {"2.1.1", "WiFi " + kDash + " SSID", "OK", "\x1b]0;owned\x07\x1b[2J",
       "after SSID"},
      {"1.6c", "Power profile", "OK", "bal\x07anced\x1b[31m", "after BEL"},
      {"2.1.2", "WiFi " + kDash + " BSSID", "OK", "\xff\xfe\xc3(\xc2\x9b",
       "after bytes"},
      {"2.4.2a", "DNS resolver", "OK", std::string("10.0.0.1\0\r\n", 11),
       "after resolver"},
      // 32 bytes: cut to 27 bytes, then shown.
      {"2.3.x", "Gateway MAC", "OK", std::string(32, '\x1b'), "after cut"},
  };
  // Table and summary are joined so that the scan below covers the host name too.
  const std::string text =
      FormatTable(rs) + FormatSummary({1, 2}, "linux", "arm", "ho\x1b[2Jst");
  // Read as unsigned, so the bytes of multi-byte characters, 0x80 and up, pass the lower bound.
  for (unsigned char c : text) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  }
  // An encoded C1 control consists of bytes the scan accepts, so it needs its own search.
  EXPECT_TRUE(text.find("\xc2\x9b") == std::string::npos);
  std::vector<std::string> lines = Lines(text);
  // Three lines before the rows, then three from the summary: an empty line, its text and another
  // empty line.
  ASSERT_EQ(lines.size(), 3 + rs.size() + 3);
  EXPECT_EQ(lines[4], "2.1.1    WiFi " + kDash +
                          " SSID                    OK         "
                          "\\x1b]0;owned\\x07\\x1b[2J        after SSID");
  // The cut comes before the escaping: 27 ESC bytes become 108 code points, far past the column,
  // so only the gap precedes the note. That is why the loop below stops short of this row.
  EXPECT_EQ(
      lines[8], "2.3.x    Gateway MAC                    OK         " + [] {
        std::string s;
        for (int i = 0; i < 27; ++i) s += "\\x1b";
        return s;
      }() + "... after cut");
  EXPECT_EQ(lines[lines.size() - 2], "1/2 on linux/arm (ho\\x1b[2Jst)");
  // The note starts after 82 code points in every row whose fields fit.
  for (size_t i = 3; i < 8; ++i) {
    std::string note = rs[i - 3].Note;
    size_t at = lines[i].rfind(note);
    ASSERT_NE(at, std::string::npos) << lines[i];
    // 82 is the four widths with a gap after each: 9 + 31 + 11 + 31. Bytes would not do, as the em
    // dash and U+FFFD take three each.
    EXPECT_EQ(base::CodePointCount(std::string_view(lines[i]).substr(0, at)),
              82u)
        << lines[i];
  }
}

TEST(AppendPaddedVisibleTest, PadsByTheCodePointsShown) {
  const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD
  // For example, "\x7f\xc2\x9b" shows as 4 + 6 = 10 code points, so width 11 adds one space.
  struct Case {
    std::string in;
    size_t width;
    std::string want;
  } cases[] = {
      {"", 3, "   "},
      {"ab", 3, "ab "},
      {"abcd", 3, "abcd"},  // longer: kept whole
      {kDash, 3, kDash + "  "},
      // Each stray byte shows as U+FFFD, one code point.
      {"a\xe2\x80", 4, "a" + kReplacement + kReplacement + " "},
      // A control shows as four characters, a C1 control as six, and the
      // padding counts them.
      {"\x1b", 5, "\\x1b "},
      {"\x7f\xc2\x9b", 11, "\\x7f\\u009b "},
      {"\xc2\x9b\xc3\xa9", 8, "\\u009b\xc3\xa9 "},
  };
  for (const Case& c : cases) {
    // The text already in the string must survive and must not count towards the width.
    std::string out = "|";
    AppendPaddedVisible(out, c.in, c.width);
    EXPECT_EQ(out, "|" + c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace lumor::metricstest
