// The run-time metrics reader: named figures of this process's own run time
// (threads, heap allocations, memory held), read in batches.
//
//   auto reader = NewProcessRuntimeMetrics(base::Root("/"));
//   std::vector<MetricSample> s = reader->Read({kMetricLiveTasks});
//   if (s[0].kind == MetricSample::Kind::kUint64) use(s[0].uint64);
#ifndef LUMOR_INTERNAL_STATS_RUNTIME_METRICS_H_
#define LUMOR_INTERNAL_STATS_RUNTIME_METRICS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stats/records.h"
#include "pkg/base/fs.h"
#include "pkg/slog/slog.h"

namespace lumor::stats {

struct MetricSample {
  // kUnsupported: the reader does not know the name.
  enum class Kind { kUnsupported, kUint64, kFloat64, kDistribution };
  struct Distribution {
    std::vector<double> bucket_bounds;  // one more than counts
    std::vector<std::uint64_t> counts;
  };

  // The name asked for: a view into the names handed to Read, valid while
  // they are.
  std::string_view name;
  Kind kind = Kind::kUnsupported;
  std::uint64_t uint64 = 0;   // kind kUint64
  double float64 = 0;         // kind kFloat64
  Distribution distribution;  // kind kDistribution
};

class RuntimeMetricsReader {
 public:
  virtual ~RuntimeMetricsReader() = default;
  // One sample per name, in the order asked, each naming its name with a
  // view into `names`; a name the reader does not know gives a sample of kind
  // kUnsupported. Never fails otherwise.
  virtual std::vector<MetricSample> Read(
      const std::vector<std::string>& names) const = 0;
  // While held (true), a source that a batch read is kept and serves the
  // next batches too, until released (false): the figures of one snapshot
  // step then come from one reading. Readers without such sources ignore it.
  virtual void HoldReadings(bool) const {}
};

// The threads of the process.
inline constexpr const char* kMetricLiveTasks = "process.threads";
// Live allocations made through the global operator new, as counted by the
// program's counter (heap_object_counter.h); unsupported while none is set.
inline constexpr const char* kMetricHeapObjects = "heap.live_allocations";

// The memory classes whose sum is the memory the run time holds, in the
// order they are read and summed. runtime_metrics.cc says which figure of
// this process serves each.
inline constexpr std::array<const char*, 11> kMemoryClassMetrics = {
    "memory.heap.in_use_bytes",
    "memory.thread_stacks_bytes",
    "memory.heap.fragment_free_bytes",
    "memory.allocator.cache_free_bytes",
    "memory.allocator.cache_in_use_bytes",
    "memory.allocator.descriptors_free_bytes",
    "memory.allocator.descriptors_in_use_bytes",
    "memory.metadata_bytes",
    "memory.os_stacks_bytes",
    "memory.other_bytes",
    "memory.profiling_buckets_bytes",
};

// The figures of /proc/self/status that the reader uses.
struct ProcSelfStatus {
  std::uint64_t threads = 0;      // "Threads:"
  std::uint64_t stack_bytes = 0;  // "VmStk:", the main thread's stack
};

// Parses /proc/self/status; a line that is missing or does not parse leaves
// its figure 0.
ProcSelfStatus ParseProcSelfStatus(std::string_view text);

// The reader of this process, taking /proc/self/status under `root`.
std::shared_ptr<const RuntimeMetricsReader> NewProcessRuntimeMetrics(
    base::Root root);

// The three run-time readings of a snapshot, through one reader; an
// unsupported metric is logged as an Error on `log`.
class RuntimeMetrics {
 public:
  RuntimeMetrics(std::shared_ptr<const RuntimeMetricsReader> reader,
                 slog::Logger log);

  Word getCountGoroutines() const;
  Word getCountObjects() const;
  std::uint64_t getRuntimeMemoryMetric() const;

  // For its lifetime, the getters above share their sources' readings
  // (RuntimeMetricsReader::HoldReadings).
  class OneReading {
   public:
    explicit OneReading(const RuntimeMetrics& m) : reader_(*m.reader_) {
      reader_.HoldReadings(true);
    }
    ~OneReading() { reader_.HoldReadings(false); }
    OneReading(const OneReading&) = delete;
    OneReading& operator=(const OneReading&) = delete;

   private:
    const RuntimeMetricsReader& reader_;
  };

 private:
  std::shared_ptr<const RuntimeMetricsReader> reader_;
  slog::Logger log_;
  // The batches the getters read, named once.
  const std::vector<std::string> liveTasks_;
  const std::vector<std::string> heapObjects_;
  const std::vector<std::string> memoryClasses_;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_RUNTIME_METRICS_H_
