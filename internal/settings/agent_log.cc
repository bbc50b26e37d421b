#include "internal/settings/agent_log.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "internal/settings/settings.h"
#include "logging/logging.h"
#include "pkg/base/env.h"
#include "pkg/base/error.h"
#include "pkg/base/integer.h"
#include "pkg/base/path.h"
#include "pkg/logfile/safe_file.h"
#include "pkg/slog/json_handler.h"
#include "pkg/telemetry/telemetry.h"

namespace lumor::settings {

namespace {

// The component's agent-log state, kept for the life of the process and
// never destroyed: other threads may still log while the process exits.
struct AgentLogState {
  std::intptr_t logRetentionFileCount = kDefaultLogRetentionFileCount;
  std::shared_ptr<logfile::RotatingWriter> agentLogWriter;
  std::atomic<std::shared_ptr<const slog::Logger>> settingsLogger;
};

AgentLogState& State() {
  static auto* state = new AgentLogState();
  return *state;
}

// Built once, even if first requests came from several threads at a time.
std::once_flag defaultLoggerReady;

std::string agentLogPath(const std::string& data_dir) {
  return base::PathJoin({data_dir, "agent.log"});
}

// Permission bits as the chmod command takes them: "0644".
std::string octalMode(unsigned mode) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, mode >>= 3)
    out[i] = static_cast<char>('0' + (mode & 7));
  return out;
}

}  // namespace

RetentionCount parseRetentionFileCount(std::string_view text) {
  base::ParsedInt<std::intptr_t> n =
      base::ParseIntSaturating<std::intptr_t>(text);
  return {n.value, n.ok()};
}

std::string_view shortSourcePath(std::string_view file) {
  if (auto pos = file.find("/internal/"); pos != std::string_view::npos) {
    return file.substr(pos);
  }
  // The last element: trailing slashes do not count, "." for nothing left.
  if (file.empty()) return ".";
  while (file.size() > 1 && file.back() == '/') file.remove_suffix(1);
  if (file == "/") return "/";
  if (auto slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  return file;
}

void shortenSourcePath(const std::vector<std::string>&, slog::Attr& a) {
  // The kind first: it rules out nearly every attribute without a text
  // comparison.
  if (a.value.kind() != slog::Value::Kind::kSource || a.key != "source") return;
  slog::Source s = a.value.source();
  s.file = shortSourcePath(s.file);
  a.value = slog::Value::SourceLoc(std::move(s));
}

AgentLogDeps defaultAgentLogDeps() {
  AgentLogDeps d;
  d.data_dir = DataDir();
  d.lookup_env = base::LookupEnv;
  d.out = base::Stdout();
  d.plain_print = slog::PlainPrint;
  d.set_line_printer_dest = logging::SetGoLoggerDest;
  d.set_default = slog::SetDefault;
  return d;
}

std::shared_ptr<logfile::RotatingWriter> setLogger(
    const AgentLogDeps& deps, std::intptr_t retention,
    std::shared_ptr<const slog::Logger>* logger) {
  std::string path = agentLogPath(deps.data_dir);
  std::string dir = base::PathDir(path);

  if (auto st = logfile::MakeDirs(dir, kLogDirMode); !st) {
    std::string msg = "Failed to create log directory '";
    msg += dir;
    msg += "' : ";
    msg += st.error().message();
    deps.plain_print(msg);
  }
  // Only makes sure the file exists (a regular file: a link, FIFO or device
  // planted in its place is refused); all writing goes through the rotating
  // writer.
  auto ensured = logfile::EnsureFile(path, kLogFileMode);
  if (!ensured) {
    std::string msg = "Failed to open log file '";
    msg += path;
    msg += "' : ";
    msg += ensured.error().message();
    deps.plain_print(msg);
  }

  auto file = std::make_shared<logfile::RotatingWriter>(logfile::Options{
      .filename = path,
      .max_size = logfile::kDefaultMaxSize,
      .max_backups = retention,
      .file_mode = kLogFileMode,
      .clock = deps.clock,
  });

  // Standard output first: a write that standard output refuses does not
  // reach the file either. The writer holds no state of its own, so the line
  // printer and the JSON records share it.
  auto out = std::make_shared<base::TeeWriter>(
      std::vector<std::shared_ptr<base::Writer>>{deps.out, file});
  deps.set_line_printer_dest(out);
  auto json =
      slog::NewJsonHandler(std::move(out), {.level = slog::Level::kInfo,
                                            .add_source = true,
                                            .replace_attr = shortenSourcePath});
  auto built = std::make_shared<const slog::Logger>(
      telemetry::NewOTelMultiHandler(json));
  *logger = built;
  deps.set_default(built);

  built->Info("Default logger set",
              {slog::String("service", "settings"), slog::String("file", path),
               slog::Int("MaxBackups", static_cast<std::int64_t>(retention))});
  // A log that others may write to is one they may forge records in: the
  // open at set-up took those bits off, and says so once the log can carry
  // it.
  if (ensured && ensured->others_could_write) {
    const std::string mode = octalMode(ensured->found_mode);
    if (ensured->drop_error == 0) {
      built->Warn(
          "Log file was writable by group or others: write permission removed",
          {slog::String("service", "settings"), slog::String("file", path),
           slog::String("mode", mode),
           slog::String("new_mode", octalMode(ensured->found_mode & ~022u))});
    } else {
      built->Warn(
          "Log file is writable by group or others and could not be changed",
          {slog::String("service", "settings"), slog::String("file", path),
           slog::String("mode", mode),
           slog::Err(
               base::Error::FromErrno(ensured->drop_error, "chmod " + path))});
    }
  }
  return file;
}

AgentLog initDefaultLogger(const AgentLogDeps& deps) {
  AgentLog out;
  if (auto text = deps.lookup_env("LOG_RETENTION_FILE_COUNT");
      text && !text->empty()) {
    RetentionCount count = parseRetentionFileCount(*text);
    out.retention = count.value;
    if (!count.ok) {
      std::string msg = "Unable to convert LOG_RETENTION_FILE_COUNT=";
      msg += *text;
      msg += " to int";
      deps.plain_print(msg);
    }
  }
  out.writer = setLogger(deps, out.retention, &out.logger);
  out.path = out.writer->filename();
  out.settings_logger = std::make_shared<const slog::Logger>(
      out.logger->With({slog::String("service", "config")}));
  return out;
}

std::shared_ptr<const slog::Logger> SettingsLogger() {
  return State().settingsLogger.load();
}

void InitAgentLog() {
  std::call_once(defaultLoggerReady, [] {
    AgentLog log = initDefaultLogger(defaultAgentLogDeps());
    AgentLogState& s = State();
    s.logRetentionFileCount = log.retention;
    s.agentLogWriter = std::move(log.writer);
    s.settingsLogger.store(std::move(log.settings_logger));
  });
}

std::shared_ptr<const slog::Logger> GetDefaultLogger() {
  InitAgentLog();
  return slog::Default();
}

const slog::Logger& ComponentLogger(std::string_view service) {
  static std::mutex mu;
  // Never destroyed; a deque keeps each logger where it was made.
  static auto* const loggers = new std::deque<slog::Logger>();
  slog::Logger logger =
      GetDefaultLogger()->With({slog::String("service", std::string(service))});
  std::lock_guard<std::mutex> lock(mu);
  return loggers->emplace_back(std::move(logger));
}

}  // namespace lumor::settings
