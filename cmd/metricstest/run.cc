#include "cmd/metricstest/run.h"

#include <sys/utsname.h>

#include <thread>

#include "cmd/metricstest/checks.h"
#include "cmd/metricstest/progress.h"
#include "cmd/metricstest/table.h"
#include "internal/stats/stats.h"
#include "pkg/base/context.h"
#include "pkg/base/platform.h"
#include "pkg/base/writer.h"

namespace lumor::metricstest {

Output Render(
    const stats::Stats& second, std::string hostname,
    const std::function<std::chrono::system_clock::time_point()>& now) {
  base::ArtifactMap m = stats::ExportArtifacts(second);
  stats::AddMapAdditions(second, m);
  std::string time = FormatTimeRFC3339(now());

  Output out;
  out.doc = BuildReport(second, m, base::kOSName, base::kArchName,
                        std::move(hostname), std::move(time));
  out.doc.Results = RunChecks(second, m, KindOf(out.doc.ConnectionType));
  out.table = FormatTable(out.doc.Results) +
              FormatSummary(CountResults(out.doc.Results), base::kOSName,
                            base::kArchName, out.doc.Hostname);
  if (auto json = EncodeReport(out.doc)) out.json = std::move(*json);
  return out;
}

std::string Hostname() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  return u.nodename;
}

std::function<void(std::string_view)> ProgressReporter() {
  return [](std::string_view step) { TerminalProgress().Step(step); };
}

int Run() {
  std::string hostname = Hostname();
  ProgressLine& progress = TerminalProgress();

  // The first snapshot only closes the record open since start-up and moves
  // the bases of every rate, so the second covers just the next 500 ms.
  progress.Stage("snapshot 1/2");
  (void)stats::GetStatsWithContext(base::Context::Background());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  progress.Stage("snapshot 2/2");
  stats::Stats second = stats::GetStatsWithContext(base::Context::Background());

  Output out = Render(second, std::move(hostname),
                      [] { return std::chrono::system_clock::now(); });
  progress.Clear();

  // A closed or failing standard error or output must not stop the run.
  (void)base::Stderr()->Write(out.table);
  if (out.json) (void)base::Stdout()->Write(*out.json);
  return 0;
}

}  // namespace lumor::metricstest
