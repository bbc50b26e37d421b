// The agent log: the process-wide structured logger that every component
// logs through, built by InitAgentLog() at start-up, right after the
// settings registry is loaded.
//
// Each record becomes one JSON line (level Info and up, with its source
// location) written to standard output and then to "agent.log" in the data
// directory, a file rotated at 10 MiB that keeps LOG_RETENTION_FILE_COUNT
// backups (3 when unset). With a telemetry logger provider installed,
// records also go to the telemetry branch, which is closed unless opened; the
// agent installs none. The logging library's line printer is pointed at the
// same two targets, and plain-text log lines become Info records of the new
// logger.
//
// The pieces below GetDefaultLogger() are exposed so that tests can build
// the agent log in a temporary directory with their own targets.
#ifndef LUMOR_INTERNAL_SETTINGS_AGENT_LOG_H_
#define LUMOR_INTERNAL_SETTINGS_AGENT_LOG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/env.h"
#include "pkg/base/writer.h"
#include "pkg/logfile/logfile.h"
#include "pkg/slog/slog.h"

namespace lumor::settings {

// Builds the agent log over the process's own targets
// (defaultAgentLogDeps()): reads LOG_RETENTION_FILE_COUNT, makes the log
// directory and file, points the logging library's line printer at standard
// output and the file, makes the new logger the process default and logs
// "Default logger set". The start-up step that follows settings::Init(),
// which gives it the data directory. Runs once; later calls do nothing.
void InitAgentLog();

// The process default logger. A call before InitAgentLog() (a program or
// test that skips the start-up) builds the agent log first.
std::shared_ptr<const slog::Logger> GetDefaultLogger();

// A component logger: the default logger with "service" = `service`. Each
// component takes its own once, at start-up. It is never destroyed and stays
// reachable, so it is usable while the process exits and may be copied.
const slog::Logger& ComponentLogger(std::string_view service);

// The settings component logger: the default logger with "service" =
// "config". Null until the agent log is built.
std::shared_ptr<const slog::Logger> SettingsLogger();

// The retention count used when LOG_RETENTION_FILE_COUNT is unset.
inline constexpr std::intptr_t kDefaultLogRetentionFileCount = 3;
// Permission bits of the log file; the log directory is made with 0755,
// since a directory needs its search bit to be entered.
inline constexpr unsigned kLogFileMode = 0644;
inline constexpr unsigned kLogDirMode = 0755;

// A parsed LOG_RETENTION_FILE_COUNT.
struct RetentionCount {
  std::intptr_t value = 0;
  // False when the text is not a number or out of range.
  bool ok = true;
};

// Parses a decimal integer: an optional sign, then digits, nothing else.
// Text that is not such a number gives 0; a number outside the platform's
// word (std::intptr_t: 32 bits on armhf, 64 on x86-64) gives the nearest
// limit. Both are failures.
RetentionCount parseRetentionFileCount(std::string_view text);

// The shortened form of a source file path: from the first "/internal/" on
// when it has one, else its last element ("." for an empty path). A view
// into `file`, or of a literal.
std::string_view shortSourcePath(std::string_view file);

// The agent log's attribute rewrite: a "source" attribute holding a source
// location gets its file path shortened; everything else is left as is.
void shortenSourcePath(const std::vector<std::string>& groups, slog::Attr& a);

// What building the agent log reads and touches outside itself.
struct AgentLogDeps {
  std::string data_dir;
  base::EnvLookup lookup_env;
  // Standard output.
  std::shared_ptr<base::Writer> out;
  // The plain-text logger, for the set-up's own failure messages.
  std::function<void(std::string_view)> plain_print;
  // Points the logging library's line printer at a writer.
  std::function<void(std::shared_ptr<base::Writer>)> set_line_printer_dest;
  // Makes a logger the process default.
  std::function<void(std::shared_ptr<const slog::Logger>)> set_default;
  // The clock that names rotated files; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock = nullptr;
};

// The process's own: DataDir(), the environment, standard output,
// slog::PlainPrint, logging::SetGoLoggerDest and slog::SetDefault.
AgentLogDeps defaultAgentLogDeps();

// What initDefaultLogger built.
struct AgentLog {
  std::intptr_t retention = kDefaultLogRetentionFileCount;
  std::string path;
  std::shared_ptr<logfile::RotatingWriter> writer;
  // The logger made the process default.
  std::shared_ptr<const slog::Logger> logger;
  // That logger with "service" = "config".
  std::shared_ptr<const slog::Logger> settings_logger;
};

// Reads LOG_RETENTION_FILE_COUNT (writing "Unable to convert
// LOG_RETENTION_FILE_COUNT=<text> to int" when it does not parse), runs
// setLogger, and takes the settings component logger.
AgentLog initDefaultLogger(const AgentLogDeps& deps);

// Makes the log directory and file, the rotating writer and the writer that
// passes each write to standard output and then to the file (for the line
// printer and under the JSON handler), wraps the JSON handler in the
// telemetry fan-out (telemetry::NewOTelMultiHandler, which leaves it alone
// when no provider is installed), makes the logger the default (also
// stored in `*logger`) and logs "Default logger set" through it. A failure
// to make the directory or open the file is written to the plain-text logger
// and set-up goes on: the writer tries the file again at each write. A log
// file of this user that group or others could write to loses those bits,
// and a Warn record after "Default logger set" says so. Returns the rotating
// writer.
std::shared_ptr<logfile::RotatingWriter> setLogger(
    const AgentLogDeps& deps, std::intptr_t retention,
    std::shared_ptr<const slog::Logger>* logger);

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_AGENT_LOG_H_
