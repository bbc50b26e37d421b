// The command's count of live heap objects (heap_counter.cc), which it hands
// to the statistics package at start-up (stats::SetHeapObjectCounter).
#ifndef LUMOR_CMD_METRICSTEST_HEAP_COUNTER_H_
#define LUMOR_CMD_METRICSTEST_HEAP_COUNTER_H_

#include <cstdint>

namespace lumor::metricstest {

// The number of allocations made through the global operator new (every
// form) and not yet released.
std::int64_t LiveHeapAllocations();

}  // namespace lumor::metricstest

#endif  // LUMOR_CMD_METRICSTEST_HEAP_COUNTER_H_
