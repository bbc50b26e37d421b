/*
 * Turns check results into fixed-width text for a terminal. FormatTable picks the value to show
 * and hands each row to AppendRow, which writes cell by cell straight into the one output string.
 * Every field goes through AppendVisible, where control characters and broken UTF-8 become
 * printable text, and the padding is measured afterwards on what was written. FormatSummary takes
 * its counts as a Tally, the type CountResults returns. Nothing is kept between calls.
 */
#include "cmd/metricstest/table.h"

#include "pkg/base/utf8.h"

namespace lumor::metricstest {

namespace {

constexpr size_t kValueWidth = 30;
// Leaves room for the three dots: 27 + 3 = kValueWidth.
constexpr size_t kValueCut = 27;

// A padded cell and the column gap.
void AppendCell(std::string& line, std::string_view s, size_t width) {
  AppendPaddedVisible(line, s, width);
  line.push_back(' ');
}

void AppendRow(std::string& out, std::string_view id, std::string_view metric,
               std::string_view status, std::string_view value,
               std::string_view note) {
  AppendCell(out, id, 8);
  AppendCell(out, metric, 30);
  AppendCell(out, status, 10);
  AppendCell(out, value, kValueWidth);
  AppendVisible(out, note);
  out.push_back('\n');
}

}  // namespace

Tally CountResults(const std::vector<result>& results) {
  Tally t;
  for (const result& r : results) {
    if (r.Status == "N/A") continue;
    ++t.total;
    if (r.Status == "OK") ++t.ok;
  }
  return t;
}

void AppendVisible(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < s.size();) {
    // Printable ASCII, nearly every byte of a table, goes over in runs.
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 &&
           static_cast<unsigned char>(s[run]) < 0x7f)
      ++run;
    out.append(s, i, run - i);
    i = run;
    if (i == s.size()) break;

    char32_t cp = 0;
    size_t n = base::DecodeUtf8(s, i, cp);
    if (n == 0) {
      out += "\xef\xbf\xbd";  // U+FFFD for the one stray byte
      ++i;
      continue;
    }
    // Newlines and tabs are escaped too, so a field cannot break its row.
    if (cp < 0x20 || cp == 0x7f) {
      out += "\\x";
    } else if (cp >= 0x80 && cp <= 0x9f) {
      out += "\\u00";
    } else {
      out.append(s, i, n);
      i += n;
      continue;
    }
    out += kHex[cp >> 4];
    out += kHex[cp & 0xf];
    i += n;
  }
}

std::string Visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendVisible(out, s);
  return out;
}

void AppendPaddedVisible(std::string& out, std::string_view s, size_t width) {
  // Rows are built in place, so only the part from here on is counted. A lone ESC byte shows as
  // the four characters "\x1b", so a width of 8 then adds four spaces.
  const size_t start = out.size();
  AppendVisible(out, s);
  const size_t n = base::CodePointCount(std::string_view(out).substr(start));
  // The test keeps the unsigned subtraction from wrapping when the text is wider.
  if (n < width) out.append(width - n, ' ');
}

std::string FormatTable(const std::vector<result>& results) {
  std::string out = "\n";
  // About 110 bytes a row.
  out.reserve(160 + 112 * results.size());
  AppendRow(out, "ID", "METRIC", "STATUS", "VALUE", "NOTE");
  out +=
      "-------- ------------------------------ ---------- "
      "------------------------------ "
      "----------\n";
  for (const result& r : results) {
    if (r.Status == "N/A") {
      AppendRow(out, r.ID, r.Metric, r.Status, "-", r.Note);
      continue;
    }
    // The cut counts the value's own bytes, so it may split a multi-byte
    // character, which then shows as U+FFFD.
    if (r.Value.size() > kValueWidth) {
      std::string value = r.Value.substr(0, kValueCut) + "...";
      AppendRow(out, r.ID, r.Metric, r.Status, value, r.Note);
    } else {
      AppendRow(out, r.ID, r.Metric, r.Status, r.Value, r.Note);
    }
  }
  return out;
}

std::string FormatSummary(Tally tally, std::string_view os,
                          std::string_view arch, std::string_view hostname) {
  std::string out = "\n";
  out += std::to_string(tally.ok) + "/" + std::to_string(tally.total) + " on ";
  out.append(os).append("/").append(arch).append(" (");
  AppendVisible(out, hostname);
  out.append(")\n\n");
  return out;
}

}  // namespace lumor::metricstest
