// The run-time metrics reader of this process and the three run-time
// readings of a statistics snapshot.
#include "internal/stats/runtime_metrics.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "internal/stats/heap_object_counter.h"
#include "pkg/base/integer.h"
#include "pkg/base/lines.h"
#include "pkg/base/thread.h"

namespace lumor::stats {

namespace {

constinit std::atomic<HeapObjectCounter> g_heap_object_counter{nullptr};

// Which figure of this process serves each memory class. C++ has no
// collected heap; glibc's allocator and the kernel give the nearest honest
// counterparts, and a class without one is a supported 0.
//
//  1 heap.in_use            mallinfo2 uordblks (arena chunks in use) + hblkhd
//                           (large chunks the allocator mmapped directly):
//                           memory holding live allocations, with their
//                           chunk headers and padding.
//  2 thread_stacks          (threads - 1) x (default thread stack + guard):
//                           the stacks the threading library maps for every
//                           thread it starts, reserved whether used or not.
//  3 heap.fragment_free     mallinfo2 fordblks - keepcost: free chunks held
//                           between live ones, reserved for reuse and not
//                           returnable to the system. The top of the main
//                           arena (keepcost), which could be returned at
//                           once, is the free heap that the sum leaves out;
//                           other threads' arenas report no such figure, so
//                           their tops stay in this class.
//  4 allocator.cache_free   0: glibc's per-thread caches hold chunks that
//  5 allocator.cache_in_use    mallinfo2 counts as in use (class 1); there is
//                              no separate figure.
//  6 allocator.descriptors_free    0: chunk headers live inline in the
//  7 allocator.descriptors_in_use     chunks (classes 1 and 3).
//  8 metadata               0: arena headers sit inside the arenas; the
//                           program's heap counter is one static atomic.
//  9 os_stacks              VmStk: the main thread's stack, which the kernel
//                           maps at exec and grows on demand.
// 10 other                  0: no trace buffers or debugging structures.
// 11 profiling_buckets      0: no profiler.
enum MemoryClass {
  kHeapInUse,
  kThreadStacks,
  kHeapFragmentFree,
  kCacheFree,
  kCacheInUse,
  kDescriptorsFree,
  kDescriptorsInUse,
  kMetadata,
  kOsStacks,
  kOther,
  kProfilingBuckets,
};

// The size the threading library maps for a thread started with default
// attributes: its stack and its guard area.
std::uint64_t DefaultThreadStackBytes() {
  static const std::uint64_t kBytes = [] {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::uint64_t{0};
    size_t stack = 0, guard = 0;
    if (pthread_attr_getstacksize(&attr, &stack) != 0) stack = 0;
    if (pthread_attr_getguardsize(&attr, &guard) != 0) guard = 0;
    pthread_attr_destroy(&attr);
    return static_cast<std::uint64_t>(stack) + guard;
  }();
  return kBytes;
}

// The names the reader knows, as views with their lengths counted at compile
// time: a batch compares each name it is asked for with them.
constexpr std::string_view kLiveTasksName = kMetricLiveTasks;
constexpr std::string_view kHeapObjectsName = kMetricHeapObjects;
constexpr auto kMemoryClassNames = [] {
  std::array<std::string_view, kMemoryClassMetrics.size()> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kMemoryClassMetrics[i];
  return names;
}();

class ProcessRuntimeMetrics : public RuntimeMetricsReader {
 public:
  explicit ProcessRuntimeMetrics(base::Root root) : root_(std::move(root)) {}

  std::vector<MetricSample> Read(
      const std::vector<std::string>& names) const override {
    // Each source is read at most once per batch (and /proc/self/status
    // once while readings are held).
    std::optional<ProcSelfStatus> status;
    std::optional<struct mallinfo2> heap;
    auto st = [&]() -> const ProcSelfStatus& {
      if (!status) {
        std::lock_guard lock(mu_);
        if (held_status_) {
          status = held_status_;
        } else {
          char scratch[4096];
          auto text =
              base::ReadFileText(root_.Path("/proc/self/status"), scratch);
          status = text ? ParseProcSelfStatus(text->view()) : ProcSelfStatus{};
          if (hold_) held_status_ = status;
        }
      }
      return *status;
    };
    auto mi = [&]() -> const struct mallinfo2& {
      if (!heap) heap = ::mallinfo2();
      return *heap;
    };
    auto memory = [&](MemoryClass c) -> std::uint64_t {
      switch (c) {
        case kHeapInUse:
          return std::uint64_t{mi().uordblks} + mi().hblkhd;
        case kThreadStacks: {
          // Threads started with small stacks count with their own size;
          // any other thread but the main one with the default size.
          const base::ThreadStacks small = base::LiveThreadStacks();
          std::uint64_t others = st().threads > 1 ? st().threads - 1 : 0;
          others = others > small.threads ? others - small.threads : 0;
          return small.bytes + others * DefaultThreadStackBytes();
        }
        case kHeapFragmentFree:
          return mi().fordblks > mi().keepcost ? mi().fordblks - mi().keepcost
                                               : 0;
        case kOsStacks:
          return st().stack_bytes;
        default:
          return 0;
      }
    };

    std::vector<MetricSample> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
      MetricSample& s = out.emplace_back();
      s.name = name;
      const std::string_view n = s.name;
      // The lengths first, in line: most known names differ in length.
      auto is = [n](std::string_view known) {
        return n.size() == known.size() &&
               std::memcmp(n.data(), known.data(), n.size()) == 0;
      };
      std::optional<std::uint64_t> v;
      if (is(kLiveTasksName)) {
        v = st().threads;
      } else if (is(kHeapObjectsName)) {
        if (HeapObjectCounter count = g_heap_object_counter.load()) {
          std::int64_t live = count();
          v = live > 0 ? static_cast<std::uint64_t>(live) : 0;
        }
      } else {
        for (size_t i = 0; i < kMemoryClassNames.size(); ++i) {
          if (is(kMemoryClassNames[i])) {
            v = memory(static_cast<MemoryClass>(i));
            break;
          }
        }
      }
      if (v) {
        s.kind = MetricSample::Kind::kUint64;
        s.uint64 = *v;
      }
    }
    return out;
  }

  void HoldReadings(bool hold) const override {
    std::lock_guard lock(mu_);
    hold_ = hold;
    held_status_.reset();
  }

 private:
  base::Root root_;
  mutable std::mutex mu_;
  mutable bool hold_ = false;
  mutable std::optional<ProcSelfStatus> held_status_;
};

const char* KindName(MetricSample::Kind k) {
  switch (k) {
    case MetricSample::Kind::kUnsupported:
      return "unsupported";
    case MetricSample::Kind::kUint64:
      return "uint64";
    case MetricSample::Kind::kFloat64:
      return "float64";
    case MetricSample::Kind::kDistribution:
      return "distribution";
  }
  return "unknown";
}

// Reads `names` in one batch: the sum of their values, a name the reader
// does not know counting 0 after its Error record. Every metric read here is
// an unsigned 64-bit figure: a supported sample of any other kind is a
// programming error and ends the process.
std::uint64_t SumUint64s(const RuntimeMetricsReader& reader,
                         const slog::Logger& log,
                         const std::vector<std::string>& names) {
  std::vector<MetricSample> samples = reader.Read(names);
  std::uint64_t sum = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    MetricSample::Kind kind =
        i < samples.size() ? samples[i].kind : MetricSample::Kind::kUnsupported;
    switch (kind) {
      case MetricSample::Kind::kUnsupported:
        log.Error("metric " + names[i] + " no longer supported");
        break;
      case MetricSample::Kind::kUint64:
        sum += samples[i].uint64;
        break;
      default:
        std::fprintf(stderr,
                     "fatal error: metric %s has kind %s, want uint64\n",
                     names[i].c_str(), KindName(kind));
        std::abort();
    }
  }
  return sum;
}

Word ToWord(std::uint64_t v) {
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<Word>::max());
  return static_cast<Word>(v > kMax ? kMax : v);
}

}  // namespace

void SetHeapObjectCounter(HeapObjectCounter counter) {
  g_heap_object_counter.store(counter);
}

ProcSelfStatus ParseProcSelfStatus(std::string_view text) {
  ProcSelfStatus out;
  std::string_view line;
  while (base::NextLine(text, line)) {
    // Only two of the fifty-odd lines are wanted. The key is everything
    // before the first colon, untrimmed, and neither key holds a colon: a
    // line is one of them exactly when it starts with the key and a colon.
    constexpr std::string_view kThreads = "Threads:", kVmStk = "VmStk:";
    if (line.empty() || (line[0] != 'T' && line[0] != 'V')) continue;
    const bool threads = line[0] == 'T';
    const std::string_view key = threads ? kThreads : kVmStk;
    if (line.size() < key.size() ||
        std::memcmp(line.data(), key.data(), key.size()) != 0) {
      continue;
    }
    const char* const end = line.data() + line.size();
    // The value's first two white-space separated fields, and whether
    // there are more.
    std::string_view f[2];
    size_t fields = 0;
    const char* p = line.data() + key.size();
    for (; fields < 3; ++fields) {
      while (p != end && base::IsAsciiSpace(*p)) ++p;
      if (p == end) break;
      const char* const start = p;
      while (p != end && !base::IsAsciiSpace(*p)) ++p;
      if (fields < 2)
        f[fields] = std::string_view(start, static_cast<size_t>(p - start));
    }
    if (fields == 0) continue;
    const std::uint64_t n =
        base::ParseInt<std::uint64_t>(f[0], base::IntSyntax::kDigits).value;
    if (threads) {
      out.threads = n;
    } else {
      // "VmStk:	     132 kB"
      const bool in_kb = fields == 2 && f[1] == "kB";
      out.stack_bytes = in_kb && n <= (UINT64_MAX >> 10) ? n << 10 : 0;
    }
  }
  return out;
}

std::shared_ptr<const RuntimeMetricsReader> NewProcessRuntimeMetrics(
    base::Root root) {
  return std::make_shared<ProcessRuntimeMetrics>(std::move(root));
}

RuntimeMetrics::RuntimeMetrics(
    std::shared_ptr<const RuntimeMetricsReader> reader, slog::Logger log)
    : reader_(std::move(reader)),
      log_(std::move(log)),
      liveTasks_{kMetricLiveTasks},
      heapObjects_{kMetricHeapObjects},
      memoryClasses_(kMemoryClassMetrics.begin(), kMemoryClassMetrics.end()) {}

Word RuntimeMetrics::getCountGoroutines() const {
  return ToWord(SumUint64s(*reader_, log_, liveTasks_));
}

Word RuntimeMetrics::getCountObjects() const {
  return ToWord(SumUint64s(*reader_, log_, heapObjects_));
}

std::uint64_t RuntimeMetrics::getRuntimeMemoryMetric() const {
  return SumUint64s(*reader_, log_, memoryClasses_);
}

}  // namespace lumor::stats
