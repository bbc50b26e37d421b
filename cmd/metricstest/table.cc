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
  line.append(PadRight(id, 8)).push_back(' ');
  line.append(PadRight(metric, 30)).push_back(' ');
  line.append(PadRight(status, 10)).push_back(' ');
  line.append(PadRight(value, kValueWidth)).push_back(' ');
  line.append(note).push_back('\n');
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
    // The cut counts bytes, so it may split a multi-byte character; the
    // column only has to stay readable.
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
  out.append(os).append("/").append(arch).append(" (").append(hostname).append(
      ")\n\n");
  return out;
}

}  // namespace lumor::metricstest
