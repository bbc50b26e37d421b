// The results table and the summary line written to standard error: a header
// row, a rule of dashes, one row per result (identifier, metric, status,
// value padded to 8, 30, 10 and 30 code points, then the note) and
// "30/33 on linux/arm (probe-7)".
#ifndef LUMOR_CMD_METRICSTEST_TABLE_H_
#define LUMOR_CMD_METRICSTEST_TABLE_H_

#include <string>
#include <string_view>
#include <vector>

#include "cmd/metricstest/report.h"

namespace lumor::metricstest {

// How many rows count (every status but "N/A") and how many of those are "OK".
struct Tally {
  int ok = 0;
  int total = 0;
};
Tally CountResults(const std::vector<result>& results);

// `s` as the table shows it on a terminal, so that no text from outside (an
// SSID, a tool's output, a resolver line, the host name) can drive the
// operator's terminal: C0 controls and DEL as "\x1b", C1 controls as
// "\u009b", and each byte that is not part of a valid UTF-8 sequence as
// U+FFFD. Printable text is returned unchanged.
std::string Visible(std::string_view s);

// Appends Visible(s) to `out` and returns the number of code points
// appended.
size_t AppendVisible(std::string& out, std::string_view s);

// Appends Visible(s), then spaces up to `width` code points of what was
// appended; a longer text is kept whole.
void AppendPaddedVisible(std::string& out, std::string_view s, size_t width);

// The leading empty line, the header, the rule and one row per result. "N/A"
// rows show "-" as value; other rows cut a value of more than 30 bytes to its
// first 27 bytes and "...". Every field is shown through Visible, after the
// cut; the columns are padded by the code points shown.
std::string FormatTable(const std::vector<result>& results);

// "\n<ok>/<total> on <os>/<arch> (<hostname>)\n\n", the host name shown
// through Visible.
std::string FormatSummary(Tally tally, std::string_view os,
                          std::string_view arch, std::string_view hostname);

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_TABLE_H_
