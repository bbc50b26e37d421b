// The hook through which the program hands the run-time metrics reader its
// count of live heap objects.
//
// Only a program can count them: it takes replacing the global operator new
// and delete, which a library must not impose on every binary that links it
// (the sanitizers replace them themselves). Until a counter is set, the
// reader does not know the heap-object metric, and a snapshot reports the
// figure as not measured: 0, after the Error record of an unsupported metric.
#ifndef LUMOR_INTERNAL_STATS_HEAP_OBJECT_COUNTER_H_
#define LUMOR_INTERNAL_STATS_HEAP_OBJECT_COUNTER_H_

#include <cstdint>

namespace lumor::stats {

// The number of live heap objects of the process.
using HeapObjectCounter = std::int64_t (*)();

// Sets the counter that serves the heap-object metric; nullptr removes it.
// Meant for start-up; safe at any time.
void SetHeapObjectCounter(HeapObjectCounter counter);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_HEAP_OBJECT_COUNTER_H_
