// The run-time readings with an injected metrics reader, and the reader of
// this process over fixture trees and the real heap.
#include "internal/stats/runtime_metrics.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/stats/heap_object_counter.h"
#include "pkg/base/thread.h"
#include "pkg/slog/recording.h"

namespace lumor::stats {
namespace {

// A reader that knows the metrics it is given and nothing else.
class FakeReader : public RuntimeMetricsReader {
 public:
  // The map's key decides what the reader knows; the name inside a stored sample plays no part,
  // since Read overwrites it.
  explicit FakeReader(std::map<std::string, MetricSample> known)
      : known_(std::move(known)) {}
  // Logs the whole batch before answering it, so a test can check afterwards how many reads were
  // made, which names each one held and in what order.
  std::vector<MetricSample> Read(
      const std::vector<std::string>& names) const override {
    batches.push_back(names);
    std::vector<MetricSample> out;
    for (const auto& n : names) {
      auto it = known_.find(n);
      // A name that is not in the map gets a default-built sample, whose kind is already
      // kUnsupported.
      MetricSample s = it != known_.end() ? it->second : MetricSample{};
      // Samples built by U64 carry no name, so the name asked for is filled in here, for known and
      // unknown metrics alike.
      s.name = n;
      out.push_back(s);
    }
    return out;
  }
  // Mutable because Read is const in the interface, yet has to record its calls.
  mutable std::vector<std::vector<std::string>> batches;

 private:
  std::map<std::string, MetricSample> known_;
};

MetricSample U64(std::uint64_t v) {
  MetricSample s;
  s.kind = MetricSample::Kind::kUint64;
  s.uint64 = v;
  return s;
}

class RuntimeMetricsTest : public ::testing::Test {
 protected:
  // Null: this process's own reader, under the fixture root.
  std::unique_ptr<RuntimeMetrics> Make(
      std::shared_ptr<const RuntimeMetricsReader> reader) {
    if (!reader) {
      reader = NewProcessRuntimeMetrics(
          base::Root(TESTDATA_DIR "/runtime/three_threads"));
    }
    return std::make_unique<RuntimeMetrics>(std::move(reader),
                                            slog::Logger(rec_));
  }
  // The messages of the Error records; every one must have no attributes.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& r : rec_->records()) {
      EXPECT_EQ(r.level, slog::Level::kError);
      EXPECT_TRUE(r.attrs.empty()) << r.message;
      out.push_back(r.message);
    }
    return out;
  }
  std::shared_ptr<slog::RecordingHandler> rec_ =
      std::make_shared<slog::RecordingHandler>();
};

TEST_F(RuntimeMetricsTest, CountsReadOneMetricEach) {
  struct Case {
    const char* name;
    std::map<std::string, MetricSample> known;
    Word tasks, objects;
    std::vector<std::string> errors;
  };
  const std::uint64_t kHuge =
      ~std::uint64_t{0};  // beyond a word on every target
  // An unsupported metric reads as 0 and logs one error, while the other getter is unaffected. A
  // value too large for Word is clamped to the largest Word instead of turning negative, and
  // nothing is logged for it.
  const Case cases[] = {
      {"both known",
       {{kMetricLiveTasks, U64(7)}, {kMetricHeapObjects, U64(1234)}},
       7,
       1234,
       {}},
      {"live tasks unknown",
       {{kMetricHeapObjects, U64(5)}},
       0,
       5,
       {"metric process.threads no longer supported"}},
      {"heap objects unknown",
       {{kMetricLiveTasks, U64(2)}},
       2,
       0,
       {"metric heap.live_allocations no longer supported"}},
      {"beyond the word range",
       {{kMetricLiveTasks, U64(kHuge)}, {kMetricHeapObjects, U64(kHuge)}},
       std::numeric_limits<Word>::max(),
       std::numeric_limits<Word>::max(),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the errors of the previous case would still be in rec_ and the comparison with
    // c.errors would fail.
    rec_->Clear();
    auto reader = std::make_shared<FakeReader>(c.known);
    auto p = Make(reader);
    EXPECT_EQ(p->getCountGoroutines(), c.tasks);
    EXPECT_EQ(p->getCountObjects(), c.objects);
    EXPECT_EQ(Errors(), c.errors);
    // Each getter asks for its own metric in a batch of one. The batches stand in call order, so
    // swapping the two getter calls above would break this check.
    EXPECT_EQ(reader->batches, (std::vector<std::vector<std::string>>{
                                   {kMetricLiveTasks}, {kMetricHeapObjects}}));
  }
}

TEST_F(RuntimeMetricsTest, MemorySumsTheSupportedClasses) {
  struct Case {
    const char* name;
    std::set<size_t> missing;  // indexes into kMemoryClassMetrics
  };
  // With bit i standing for class i, the expected sums are 2047 with all eleven classes, 2043
  // without index 2 (2047 - 4), 1022 without indexes 0 and 10 (2047 - 1 - 1024), and 0 with none.
  const Case cases[] = {
      {"all supported", {}},
      {"one class unsupported", {2}},
      {"first and last unsupported", {0, 10}},
      {"all unsupported", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_->Clear();
    std::map<std::string, MetricSample> known;
    std::uint64_t want = 0;
    std::vector<std::string> want_errors;
    for (size_t i = 0; i < kMemoryClassMetrics.size(); ++i) {
      if (c.missing.count(i)) {
        // Collected in index order, so the comparison below also requires the errors to be logged
        // in the order of the classes.
        want_errors.push_back(std::string("metric ") + kMemoryClassMetrics[i] +
                              " no longer supported");
        continue;
      }
      // A distinct power of two per class makes the sum show exactly which classes were added; one
      // that is skipped or counted twice cannot be hidden by another.
      known[kMemoryClassMetrics[i]] = U64(std::uint64_t{1} << i);
      want += std::uint64_t{1} << i;
    }
    auto reader = std::make_shared<FakeReader>(known);
    auto p = Make(reader);
    EXPECT_EQ(p->getRuntimeMemoryMetric(), want);
    EXPECT_EQ(Errors(), want_errors);
    // One batch, in the classes' order.
    ASSERT_EQ(reader->batches.size(), 1u);
    EXPECT_EQ(reader->batches[0],
              std::vector<std::string>(kMemoryClassMetrics.begin(),
                                       kMemoryClassMetrics.end()));
  }
}

TEST_F(RuntimeMetricsTest, MemorySumWrapsAsUnsigned) {
  auto p =
      Make(std::make_shared<FakeReader>(std::map<std::string, MetricSample>{
          {kMemoryClassMetrics[0], U64(~std::uint64_t{0})},
          {kMemoryClassMetrics[1], U64(3)}}));
  // The largest 64-bit value plus 3 is 2 modulo 2^64. The nine classes the fake does not know add
  // nothing.
  EXPECT_EQ(p->getRuntimeMemoryMetric(), 2u);
}

TEST_F(RuntimeMetricsTest, SupportedSampleOfAnotherKindIsFatal) {
  MetricSample f;
  f.kind = MetricSample::Kind::kFloat64;
  f.float64 = 1.5;
  MetricSample d;
  d.kind = MetricSample::Kind::kDistribution;
  // The statement runs in a child process, so its death leaves this test running and the second
  // check still gets its turn. A wrong kind is thus treated differently from an unknown metric,
  // which is only logged.
  EXPECT_DEATH(
      Make(std::make_shared<FakeReader>(
               std::map<std::string, MetricSample>{{kMetricLiveTasks, f}}))
          ->getCountGoroutines(),
      "metric process.threads has kind float64");
  EXPECT_DEATH(
      Make(std::make_shared<FakeReader>(std::map<std::string, MetricSample>{
               {kMemoryClassMetrics[4], d}}))
          ->getRuntimeMemoryMetric(),
      "has kind distribution");
}

// ---- The reader of this process
// ------------------------------------------------

TEST(ParseProcSelfStatus, Cases) {
  struct Case {
    const char* name;
    std::string input;
    ProcSelfStatus want;
  };
  // The expected pair is threads first, then stack bytes, whatever the order of the lines: "132
  // kB" becomes 132 * 1024 = 135168. A negative count gives 0 instead of wrapping to a huge
  // unsigned number, a stack size without its unit is refused, and a last line without a newline
  // still counts.
  const Case cases[] = {
      {"both", "Name:\tx\nVmStk:\t     132 kB\nThreads:\t3\n", {3, 132 * 1024}},
      {"neither", "Name:\tx\n", {0, 0}},
      {"empty", "", {0, 0}},
      {"malformed numbers", "VmStk:\t  x kB\nThreads:\t-1\n", {0, 0}},
      {"stack without unit", "VmStk:\t132\nThreads:\t2", {2, 0}},
      {"no value", "VmStk:\nThreads:\n", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcSelfStatus got = ParseProcSelfStatus(c.input);
    EXPECT_EQ(got.threads, c.want.threads);
    EXPECT_EQ(got.stack_bytes, c.want.stack_bytes);
  }
}

// Reads all metrics of the header plus one unknown name in a single batch of 14, checks that the
// samples come back in the order asked, and returns them keyed by name.
std::map<std::string, MetricSample> ReadAll(const RuntimeMetricsReader& r) {
  std::vector<std::string> names = {kMetricLiveTasks, kMetricHeapObjects,
                                    "no.such.metric"};
  names.insert(names.end(), kMemoryClassMetrics.begin(),
               kMemoryClassMetrics.end());
  std::map<std::string, MetricSample> out;
  auto samples = r.Read(names);
  EXPECT_EQ(samples.size(), names.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].name, names[i]);
    out[names[i]] = samples[i];
  }
  return out;
}

TEST(ProcessRuntimeMetrics, ThreadsAndStacksFromTheStatusFile) {
  auto three = ReadAll(*NewProcessRuntimeMetrics(
      base::Root(TESTDATA_DIR "/runtime/three_threads")));
  auto one = ReadAll(*NewProcessRuntimeMetrics(
      base::Root(TESTDATA_DIR "/runtime/one_thread")));
  auto none = ReadAll(*NewProcessRuntimeMetrics(
      base::Root(TESTDATA_DIR "/runtime/no_such_tree")));

  EXPECT_EQ(three["no.such.metric"].kind, MetricSample::Kind::kUnsupported);
  // No heap counter is set in this test.
  EXPECT_EQ(three[kMetricHeapObjects].kind, MetricSample::Kind::kUnsupported);
  for (auto* m : {&three, &one, &none}) {
    for (const auto& [name, s] : *m) {
      if (name == "no.such.metric" || name == kMetricHeapObjects) continue;
      EXPECT_EQ(s.kind, MetricSample::Kind::kUint64) << name;
    }
  }
  EXPECT_EQ(three[kMetricLiveTasks].uint64, 3u);
  EXPECT_EQ(one[kMetricLiveTasks].uint64, 1u);
  EXPECT_EQ(none[kMetricLiveTasks].uint64, 0u);  // unreadable: supported, 0

  // Stacks: the main thread's from VmStk; one mapping per further thread.
  EXPECT_EQ(three["memory.os_stacks_bytes"].uint64, 132u * 1024);
  EXPECT_EQ(one["memory.os_stacks_bytes"].uint64, 136u * 1024);
  EXPECT_EQ(one["memory.thread_stacks_bytes"].uint64, 0u);
  EXPECT_GT(three["memory.thread_stacks_bytes"].uint64, 0u);
  EXPECT_EQ(three["memory.thread_stacks_bytes"].uint64 % 2, 0u);

  // Classes without a counterpart are a supported 0.
  for (const char* name :
       {"memory.allocator.cache_free_bytes",
        "memory.allocator.cache_in_use_bytes",
        "memory.allocator.descriptors_free_bytes",
        "memory.allocator.descriptors_in_use_bytes", "memory.metadata_bytes",
        "memory.other_bytes", "memory.profiling_buckets_bytes"}) {
    EXPECT_EQ(three[name].uint64, 0u) << name;
  }
}

// While readings are held, /proc/self/status is read once for all batches
// (one snapshot step's figures from one reading); released, it is read anew.
TEST(ProcessRuntimeMetrics, HeldReadingsShareOneStatusRead) {
  // mkdtemp replaces the six X's in place, which is why it is given the string's own buffer; from
  // then on dir holds the name of the directory that was created.
  std::string dir = ::testing::TempDir() + "/held_status_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::filesystem::path status = dir + "/proc/self/status";
  std::filesystem::create_directories(status.parent_path());
  // Each call replaces the whole file. The stream is a temporary, so it is flushed and closed by
  // the end of the statement, before a following read opens the file.
  auto write = [&](int threads, int stack_kb) {
    std::ofstream(status) << "Name:\tx\nThreads:\t" << threads << "\nVmStk:\t"
                          << stack_kb << " kB\n";
  };
  auto reader = NewProcessRuntimeMetrics(base::Root(dir));
  // Takes both figures from one batch and turns the stack bytes back into kB, so 132 kB is stored
  // as 135168 and compared as 132.
  auto read = [&] {
    auto samples = reader->Read({kMetricLiveTasks, "memory.os_stacks_bytes"});
    return std::pair{samples.at(0).uint64, samples.at(1).uint64 >> 10};
  };
  using P = std::pair<std::uint64_t, std::uint64_t>;
  write(3, 132);
  EXPECT_EQ(read(), (P{3, 132}));
  write(4, 136);
  EXPECT_EQ(read(), (P{4, 136}));  // not held: every batch reads anew

  // Holding does not bring back the last reading made before it: the next batch sees 5 and 140,
  // not 4 and 136. That first batch under the hold is the one that is kept.
  reader->HoldReadings(true);
  write(5, 140);
  EXPECT_EQ(read(), (P{5, 140}));
  write(6, 144);
  EXPECT_EQ(read(), (P{5, 140}));  // held: the first reading serves
  reader->HoldReadings(false);
  // Releasing drops the kept reading, so the figures written during the hold show up now.
  EXPECT_EQ(read(), (P{6, 144}));
  std::filesystem::remove_all(dir);
}

// A thread started with a small stack counts with that stack, not with the
// 8 MiB default reservation; the fixture's third thread, not started so,
// still counts with the default.
TEST(ProcessRuntimeMetrics, SmallStackThreadsCountWithTheirOwnSize) {
  auto reader = NewProcessRuntimeMetrics(
      base::Root(TESTDATA_DIR "/runtime/three_threads"));
  // The baseline: the fixture's two further threads, both counted with the default size.
  const std::uint64_t before =
      ReadAll(*reader)["memory.thread_stacks_bytes"].uint64;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  // The thread blocks on the future so that it is still alive, and its small stack still known,
  // during the second reading. The thread count stays 3 because it comes from the fixture file;
  // only the size attributed to one of those threads changes.
  base::Thread t(base::kSmallStack, [go] { go.wait(); });
  const std::uint64_t with_one =
      ReadAll(*reader)["memory.thread_stacks_bytes"].uint64;
  // Must come before join, which would otherwise wait forever for a thread that is itself waiting
  // for this value.
  release.set_value();
  t.join();
  // One default-sized stack became a small one.
  ASSERT_GT(before, with_one);
  // Unsigned, so the assertion above has to come first: if the total had grown, the subtraction
  // would wrap to a huge number.
  const std::uint64_t saved = before - with_one;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  size_t default_stack = 0;
  ASSERT_EQ(pthread_attr_getstacksize(&attr, &default_stack), 0);
  pthread_attr_destroy(&attr);
  // One thread went from the default size to the small one, so the saving plus kSmallStack should
  // give back the default that pthread reports. The next check tolerates up to 64 KiB on top of
  // it.
  EXPECT_GE(saved + base::kSmallStack, default_stack);
  EXPECT_LE(saved + base::kSmallStack, default_stack + (64 << 10));
}

// Keeps the compiler from eliding an allocation whose result is unused.
[[maybe_unused]] void Escape(void* p) {
  asm volatile("" : : "g"(p) : "memory");
}

std::int64_t FakeHeapObjects() { return 1234; }

// The heap-object count comes from the program's counter; without one the
// figure is not measured: 0, after the Error record of an unsupported metric.
TEST_F(RuntimeMetricsTest, RealReaderHeapObjectsFromTheProgramsCounter) {
  auto p = Make(nullptr);  // the reader of this process
  EXPECT_EQ(p->getCountObjects(), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          "metric heap.live_allocations no longer supported"});

  rec_->Clear();
  SetHeapObjectCounter(FakeHeapObjects);
  EXPECT_EQ(p->getCountObjects(), 1234);
  SetHeapObjectCounter(nullptr);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(p->getCountObjects(), 0);
}

TEST_F(RuntimeMetricsTest, RealReaderMemoryFollowsTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator does not show in glibc's figures";
#else
  auto reader = NewProcessRuntimeMetrics(base::Root("/"));
  // Index 0 is memory.heap.in_use_bytes, read anew on each call.
  auto in_use = [&] {
    return reader->Read({kMemoryClassMetrics[0]})[0].uint64;
  };
  auto p = Make(reader);
  std::uint64_t before = in_use();
  constexpr std::size_t kBlock = 8 << 20;
  // Calls malloc directly, so the block is seen only by the byte figures and not by the operator
  // new counter. Escape keeps the otherwise unused block from being optimized away.
  void* block = std::malloc(kBlock);
  Escape(block);
  std::uint64_t during = in_use();
  // The sum holds the in-use class. (It need not grow by the whole block:
  // a block carved from free chunks between live ones moves bytes from the
  // fragment class to the in-use class.)
  EXPECT_GE(p->getRuntimeMemoryMetric(), during);
  std::free(block);
  EXPECT_GE(during - before, kBlock);
  // Reads again after the free; the check before it uses only the two values saved earlier.
  EXPECT_LT(in_use(), during);
  EXPECT_TRUE(Errors().empty());
#endif
}

TEST_F(RuntimeMetricsTest, RealReaderSeesThisProcess) {
  auto p = Make(nullptr);
  // Under the fixture root the status file says 3 threads.
  EXPECT_EQ(p->getCountGoroutines(), 3);
  EXPECT_GT(p->getRuntimeMemoryMetric(), 0u);
  // At the real root: at least this thread, and more once one is started.
  RuntimeMetrics real(NewProcessRuntimeMetrics(base::Root("/")),
                      slog::Logger(rec_));
  Word alone = real.getCountGoroutines();
  EXPECT_GE(alone, 1);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::thread t([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  // (A sanitizer may start a helper thread of its own alongside.)
  EXPECT_GT(real.getCountGoroutines(), alone);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_one();
  t.join();
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace lumor::stats
