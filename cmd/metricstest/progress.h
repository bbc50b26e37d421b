// A one-line progress display for a long run: on a terminal only, so that
// pipes and files receive exactly the table, the summary and the report.
//
//   snapshot 1/2: pinging gateway 10.0.0.1 …
#ifndef LUMOR_CMD_METRICSTEST_PROGRESS_H_
#define LUMOR_CMD_METRICSTEST_PROGRESS_H_

#include <mutex>
#include <string>
#include <string_view>

namespace lumor::metricstest {

// The line is drawn as "\r", erase-to-end-of-line, the text and "\r": the
// cursor stays at the start of the line, so a log record written to the same
// terminal meanwhile overwrites it rather than trailing after it. The text
// goes through Visible and is cut to the terminal's width, so it can neither
// drive the terminal nor wrap onto a second line that the erase would miss.
// A failed write (a full terminal in non-blocking mode included) is not
// retried: the line is only a courtesy. Safe for concurrent use.
class ProgressLine {
 public:
  // Draws on `fd`, which it does not own, when that is a terminal; does
  // nothing otherwise.
  explicit ProgressLine(int fd);

  bool active() const { return active_; }

  // Starts a stage ("snapshot 1/2") and shows it alone.
  void Stage(std::string stage);
  // Shows "<stage>: <step> …".
  void Step(std::string_view step);
  // Erases the line if one is shown.
  void Clear();

 private:
  void Draw(const std::string& text);
  void Put(std::string_view bytes);

  const int fd_;
  const bool active_;
  std::mutex mu_;
  std::string stage_;
  bool shown_ = false;
};

// The progress line on standard error.
ProgressLine& TerminalProgress();

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_PROGRESS_H_
