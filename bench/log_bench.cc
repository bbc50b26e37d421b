// The agent log's cost per record.
//
//   BM_AgentLogRecord  one Warn record with its source location and three
//                      attributes, through a component logger ("service") on
//                      the agent log's own handler: the JSON line handler
//                      with the rewrite that shortens the source file,
//                      through the telemetry fan-out, which with no logger
//                      provider installed (as in the self-test) is that
//                      handler itself, into a writer that discards.
//   BM_LogLineFloor    what any logger pays for such a record: the clock
//                      read, a copy of a finished line of the same length
//                      and the call of the writer.
//   BM_RotatingWriter  log lines written to the rotating file, small enough
//                      a maximum size that many rotations (and their backup
//                      clean-up) fall into the measurement.
//   BM_FileWriteFloor  the same lines with write(2) on an appending file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/settings/agent_log.h"
#include "pkg/base/error.h"
#include "pkg/base/writer.h"
#include "pkg/logfile/logfile.h"
#include "pkg/slog/json_handler.h"
#include "pkg/slog/slog.h"
#include "pkg/telemetry/telemetry.h"

namespace lumor {
namespace {

// Keeps the last line so that the work of making it cannot be left out.
class DiscardWriter : public base::Writer {
 public:
  base::Status Write(std::string_view data) override {
    benchmark::DoNotOptimize(data.data());
    size_ = data.size();
    return {};
  }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

slog::Logger ComponentLogger(std::shared_ptr<base::Writer> w) {
  slog::JsonHandlerOptions o;
  o.level = slog::Level::kInfo;
  o.add_source = true;
  return slog::Logger(slog::NewJsonHandler(std::move(w), o))
      .With({slog::String("service", "stats")});
}

void LogOne(const slog::Logger& log, const base::Error& err) {
  log.Warn("Unable to get WiFi info", {slog::String("iface", "wlan0"),
                                       slog::Int("pid", 4242), slog::Err(err)});
}

void BM_AgentLogRecord(benchmark::State& state) {
  auto w = std::make_shared<DiscardWriter>();
  auto json =
      slog::NewJsonHandler(w, {.level = slog::Level::kInfo,
                               .add_source = true,
                               .replace_attr = settings::shortenSourcePath});
  const slog::Logger log = slog::Logger(telemetry::NewOTelMultiHandler(json))
                               .With({slog::String("service", "stats")});
  const base::Error err = base::Error::New("exit status 237");
  for (auto _ : state) LogOne(log, err);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(std::to_string(w->size()) + " bytes a line");
}
BENCHMARK(BM_AgentLogRecord);

void BM_LogLineFloor(benchmark::State& state) {
  // The line the handler writes, made once.
  auto w = std::make_shared<DiscardWriter>();
  LogOne(ComponentLogger(w), base::Error::New("exit status 237"));
  const std::string line(w->size(), 'x');
  std::string buf;
  buf.reserve(line.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::chrono::system_clock::now());
    buf.assign(line);
    (void)w->Write(buf);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LogLineFloor);

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "lumor-log-bench-XXXXXX")
            .string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A line of the size the agent log writes.
std::string LogLine() {
  auto w = std::make_shared<DiscardWriter>();
  LogOne(ComponentLogger(w), base::Error::New("exit status 237"));
  return std::string(w->size() - 1, 'x') + "\n";
}

constexpr std::uint64_t kRotateEvery = 256 * 1024;

void BM_RotatingWriter(benchmark::State& state) {
  TempDir dir;
  const std::string line = LogLine();
  logfile::Options o;
  o.filename = (dir.path() / "agent.log").string();
  o.max_size = kRotateEvery;
  o.max_backups = 2;
  {
    logfile::RotatingWriter w(o);
    for (auto _ : state) {
      if (!w.Write(line)) state.SkipWithError("write failed");
    }
    w.WaitForCleanup(std::chrono::seconds(5));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["rotations"] =
      static_cast<double>(state.iterations() * line.size() / kRotateEvery);
}
BENCHMARK(BM_RotatingWriter);

void BM_FileWriteFloor(benchmark::State& state) {
  TempDir dir;
  const std::string line = LogLine();
  const std::string path = (dir.path() / "agent.log").string();
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::uint64_t size = 0;
  for (auto _ : state) {
    if (size + line.size() > kRotateEvery) {
      (void)!::ftruncate(fd, 0);
      size = 0;
    }
    if (::write(fd, line.data(), line.size()) !=
        static_cast<ssize_t>(line.size())) {
      state.SkipWithError("write failed");
      break;
    }
    size += line.size();
  }
  ::close(fd);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FileWriteFloor);

}  // namespace
}  // namespace lumor
