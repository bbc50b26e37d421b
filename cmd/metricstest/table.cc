#include "cmd/metricstest/table.h"

#include "pkg/base/format.h"
#include "pkg/base/utf8.h"

namespace lumor::metricstest {

namespace {

constexpr std::string_view kNotApplicable = "N/A";
constexpr std::string_view kOK = "OK";
constexpr std::string_view kDash = "-";

constexpr size_t kValueWidth = 30;
// Leaves room for the three dots: 27 + 3 = kValueWidth.
constexpr size_t kValueCut = 27;

// Printable ASCII: every byte but these goes into the table as it is.
bool IsPrintableAscii(char c) {
  return static_cast<unsigned char>(c) >= 0x20 &&
         static_cast<unsigned char>(c) < 0x7f;
}

// The bytes of a text taken and the code points shown for them.
struct Shown {
  size_t bytes;
  size_t points;
};

// Appends what the table shows for the byte or UTF-8 sequence at s[i], which
// is not printable ASCII. Out of AppendVisible's loop, which nearly every
// text goes through without coming here.
[[gnu::noinline]] Shown AppendShown(std::string& out, std::string_view s,
                                    size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  char32_t cp = 0;
  size_t n = base::DecodeUtf8(s, i, cp);
  const char hi = kHex[(cp >> 4) & 0xf];
  const char lo = kHex[cp & 0xf];
  char escape[6] = {'\\', 'u', '0', '0', hi, lo};  // C1 controls: "\u009b"
  const char* text = escape;
  size_t len = sizeof escape;
  size_t points = len;
  if (n == 0) {
    text = "\xef\xbf\xbd";  // U+FFFD for the one stray byte
    len = 3;
    points = 1;
    n = 1;
  } else if (cp < 0x20 || cp == 0x7f) {
    // C0 controls and DEL: "\x1b".
    escape[1] = 'x';
    escape[2] = hi;
    escape[3] = lo;
    len = points = 4;
  } else if (cp < 0x80 || cp > 0x9f) {
    text = s.data() + i;  // any other character as it is
    len = n;
    points = 1;
  }
  out.append(text, len);
  return {n, points};
}

// Spaces after a cell of `Width` code points that shows `shown`, and the
// column gap: one copy from a text of spaces as wide as the widest column.
template <size_t Width>
void AppendPadding(std::string& line, size_t shown) {
  static constexpr std::string_view kSpaces = "                               ";
  static_assert(Width < kSpaces.size());
  line.append(kSpaces.data(), (shown < Width ? Width - shown : 0) + 1);
}

// A padded cell and the column gap.
template <size_t Width>
void AppendCell(std::string& line, std::string_view s) {
  AppendPadding<Width>(line, AppendVisible(line, s));
}

// One row; a value of more than kValueWidth bytes is cut to its first
// kValueCut bytes and "...". The cut counts the value's own bytes, so it may
// split a multi-byte character, which then shows as U+FFFD.
void AppendRow(std::string& out, std::string_view id, std::string_view metric,
               std::string_view status, std::string_view value,
               std::string_view note) {
  AppendCell<8>(out, id);
  AppendCell<30>(out, metric);
  AppendCell<10>(out, status);
  if (value.size() > kValueWidth) {
    const size_t shown = AppendVisible(out, value.substr(0, kValueCut));
    out.append("...", 3);
    AppendPadding<kValueWidth>(out, shown + 3);
  } else {
    AppendCell<kValueWidth>(out, value);
  }
  AppendVisible(out, note);
  out.push_back('\n');
}

}  // namespace

Tally CountResults(const std::vector<result>& results) {
  Tally t;
  for (const result& r : results) {
    if (r.Status == kNotApplicable) continue;
    ++t.total;
    if (r.Status == kOK) ++t.ok;
  }
  return t;
}

size_t AppendVisible(std::string& out, std::string_view s) {
  size_t shown = 0;
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    // Printable ASCII, nearly every byte of a table, goes over in runs.
    const char* const start = p;
    while (p != end && IsPrintableAscii(*p)) ++p;
    out.append(start, static_cast<size_t>(p - start));
    shown += static_cast<size_t>(p - start);
    if (p == end) return shown;
    const Shown one = AppendShown(out, s, static_cast<size_t>(p - s.data()));
    p += one.bytes;
    shown += one.points;
  }
}

std::string Visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendVisible(out, s);
  return out;
}

void AppendPaddedVisible(std::string& out, std::string_view s, size_t width) {
  const size_t n = AppendVisible(out, s);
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
    const bool not_applicable = r.Status == kNotApplicable;
    AppendRow(out, r.ID, r.Metric, r.Status, not_applicable ? kDash : r.Value,
              r.Note);
  }
  return out;
}

std::string FormatSummary(Tally tally, std::string_view os,
                          std::string_view arch, std::string_view hostname) {
  std::string out;
  out.reserve(40 + os.size() + arch.size() + hostname.size());
  out.push_back('\n');
  base::AppendInt(out, tally.ok);
  out.push_back('/');
  base::AppendInt(out, tally.total);
  out.append(" on ").append(os).append("/").append(arch).append(" (");
  AppendVisible(out, hostname);
  out.append(")\n\n");
  return out;
}

}  // namespace lumor::metricstest
