#include "cmd/metricstest/table.h"

#include "pkg/base/utf8.h"

namespace lumor::metricstest {

namespace {

constexpr size_t kValueWidth = 30;
constexpr size_t kValueCut = 27;

std::string Row(std::string_view id, std::string_view metric,
                std::string_view status, std::string_view value,
                std::string_view note) {
  std::string line;
  line.append(PadRight(Visible(id), 8)).push_back(' ');
  line.append(PadRight(Visible(metric), 30)).push_back(' ');
  line.append(PadRight(Visible(status), 10)).push_back(' ');
  line.append(PadRight(Visible(value), kValueWidth)).push_back(' ');
  line.append(Visible(note)).push_back('\n');
  return line;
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

std::string Visible(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = base::DecodeUtf8(s, i, cp);
    if (n == 0) {
      out += "\xef\xbf\xbd";  // U+FFFD for the one stray byte
      ++i;
      continue;
    }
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
  return out;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = base::CodePointCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string FormatTable(const std::vector<result>& results) {
  std::string out = "\n";
  out += Row("ID", "METRIC", "STATUS", "VALUE", "NOTE");
  out +=
      "-------- ------------------------------ ---------- "
      "------------------------------ "
      "----------\n";
  for (const result& r : results) {
    if (r.Status == "N/A") {
      out += Row(r.ID, r.Metric, r.Status, "-", r.Note);
      continue;
    }
    // The cut counts the value's own bytes, so it may split a multi-byte
    // character, which then shows as U+FFFD.
    std::string value = r.Value;
    if (value.size() > kValueWidth) value = value.substr(0, kValueCut) + "...";
    out += Row(r.ID, r.Metric, r.Status, value, r.Note);
  }
  return out;
}

std::string FormatSummary(Tally tally, std::string_view os,
                          std::string_view arch, std::string_view hostname) {
  std::string out = "\n";
  out += std::to_string(tally.ok) + "/" + std::to_string(tally.total) + " on ";
  out.append(os).append("/").append(arch).append(" (");
  out.append(Visible(hostname)).append(")\n\n");
  return out;
}

}  // namespace lumor::metricstest
