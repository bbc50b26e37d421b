// The command's counter of live heap objects: every allocation form counts,
// and the statistics package reads the figure through its hook.
#include "cmd/metricstest/heap_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "internal/stats/heap_object_counter.h"
#include "internal/stats/runtime_metrics.h"

namespace lumor::metricstest {
namespace {

// Keeps the compiler from eliding an allocation whose result is unused.
void Escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

// The alignment of 64 is above what plain operator new promises on common platforms, so new Wide
// and the matching delete expression pick the std::align_val_t forms without naming them.
struct alignas(64) Wide {
  char c[64];
};

TEST(HeapCounter, EveryAllocationFormIsCounted) {
  struct Case {
    const char* name;
    void* (*alloc)();
    void (*release)(void*);
  };
  // Captureless lambdas convert to the plain function pointers of Case. Each pair has to release
  // with the form, size and alignment that it allocated with.
  const Case cases[] = {
      {"new/delete", [] { return ::operator new(24); },
       [](void* p) { ::operator delete(p); }},
      {"new[]/delete[]", [] { return ::operator new[](24); },
       [](void* p) { ::operator delete[](p); }},
      {"sized delete", [] { return ::operator new(24); },
       [](void* p) { ::operator delete (p, std::size_t{24}); }},
      {"sized delete[]", [] { return ::operator new[](24); },
       [](void* p) { ::operator delete[](p, std::size_t{24}); }},
      {"nothrow", [] { return ::operator new(24, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }},
      {"nothrow[]", [] { return ::operator new[](24, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::nothrow); }},
      {"aligned", [] { return ::operator new (64, std::align_val_t{64}); },
       [](void* p) { ::operator delete (p, std::align_val_t{64}); }},
      {"aligned[]", [] { return ::operator new[](64, std::align_val_t{64}); },
       [](void* p) { ::operator delete[](p, std::align_val_t{64}); }},
      {"aligned sized",
       [] { return ::operator new (64, std::align_val_t{64}); },
       [](void* p) {
         ::operator delete (p, std::size_t{64}, std::align_val_t{64});
       }},
      {"aligned sized[]",
       [] { return ::operator new[](64, std::align_val_t{64}); },
       [](void* p) {
         ::operator delete[](p, std::size_t{64}, std::align_val_t{64});
       }},
      {"aligned nothrow",
       [] { return ::operator new (64, std::align_val_t{64}, std::nothrow); },
       [](void* p) {
         ::operator delete (p, std::align_val_t{64}, std::nothrow);
       }},
      {"aligned nothrow[]",
       [] { return ::operator new[](64, std::align_val_t{64}, std::nothrow); },
       [](void* p) {
         ::operator delete[](p, std::align_val_t{64}, std::nothrow);
       }},
      {"new expression", [] { return static_cast<void*>(new Wide); },
       [](void* p) { delete static_cast<Wide*>(p); }},
      {"zero bytes", [] { return ::operator new(0); },
       [](void* p) { ::operator delete(p); }},
  };
  // The baseline is taken afresh for each case, so a miscount in one row does not carry over into
  // the next. The comparisons are exact: nothing else in the process may gain or lose an
  // allocation between the readings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t before = LiveHeapAllocations();
    void* p = c.alloc();
    Escape(p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LiveHeapAllocations(), before + 1);
    c.release(p);
    EXPECT_EQ(LiveHeapAllocations(), before);
  }
  // Releasing nothing changes nothing.
  std::int64_t before = LiveHeapAllocations();
  ::operator delete(nullptr);
  ::operator delete[](nullptr, std::align_val_t{64});
  // Release returns on null before it touches the counter; a decrement there would leave the count
  // one too low.
  EXPECT_EQ(LiveHeapAllocations(), before);
}

TEST(HeapCounter, AlignedAllocationsAreAligned) {
  // The 10 bytes asked for are not a multiple of any of these alignments, which posix_memalign
  // accepts.
  for (std::size_t align : {16, 64, 256, 4096}) {
    void* p = ::operator new (10, std::align_val_t{align});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << align;
    ::operator delete (p, std::align_val_t{align});
  }
}

TEST(HeapCounter, ExhaustionThrowsAndNothrowReturnsNull) {
  // Beyond what any allocator can give, even in a 32-bit process with the
  // whole address space (read at run time so the compiler does not object).
  volatile std::size_t too_big = std::numeric_limits<std::size_t>::max() - 4096;
  const std::size_t kTooBig = too_big;
  std::int64_t before = LiveHeapAllocations();
  // malloc gives null and no new-handler is installed, so AllocateCounted throws at once; with a
  // handler it would call that and try again.
  EXPECT_THROW(Escape(::operator new(kTooBig)), std::bad_alloc);
  // The same std::bad_alloc is raised inside and turned into null by NoThrow.
  EXPECT_EQ(::operator new(kTooBig, std::nothrow), nullptr);
  EXPECT_EQ(::operator new (kTooBig, std::align_val_t{64}, std::nothrow),
            nullptr);
  // The counter goes up only after a block is obtained, so the three failed requests leave it
  // unchanged.
  EXPECT_EQ(LiveHeapAllocations(), before);
}

TEST(HeapCounter, TheStatisticsReaderCountsThroughTheHook) {
  stats::SetHeapObjectCounter(LiveHeapAllocations);
  auto reader = stats::NewProcessRuntimeMetrics(base::Root("/"));
  auto read = [&] {
    std::vector<stats::MetricSample> s =
        reader->Read({stats::kMetricHeapObjects});
    EXPECT_EQ(s.at(0).kind, stats::MetricSample::Kind::kUint64);
    return static_cast<std::int64_t>(s.at(0).uint64);
  };
  const std::int64_t before = read();
  EXPECT_GT(before, 0);
  std::vector<int*> held;
  // Reserving up front costs one allocation and keeps push_back from reallocating, so the loop
  // adds exactly 1000 more: 1001 in all.
  held.reserve(1000);
  for (int i = 0; i < 1000; ++i) held.push_back(new int(i));
  const std::int64_t during = read();
  // The integers go but the vector keeps its buffer, so the last reading should fall by about
  // 1000, not 1001.
  for (int* x : held) delete x;
  const std::int64_t after = read();
  // Cleared before the comparisons, so the hook does not stay installed for tests that run later
  // in this process.
  stats::SetHeapObjectCounter(nullptr);
  // The readings themselves allocate a little; the 1000 objects dominate.
  EXPECT_GE(during - before, 1000);
  // Of the at most 1099 allowed, 1001 are the integers and the vector's buffer, which leaves 98
  // for what the readings keep.
  EXPECT_LT(during - before, 1100);
  // With before at 500 and during at 1501, after may be at most 601.
  EXPECT_LE(after, during - 1000 + 100);
}

}  // namespace
}  // namespace lumor::metricstest
