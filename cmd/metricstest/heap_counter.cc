// Replacement global allocation functions that count live allocations, for
// the heap-object figure of a snapshot.
//
// C++ has no collected heap whose object count could be asked for, so every
// form of operator new and delete (plain, array, nothrow, sized, aligned) is
// replaced here by a thin layer over malloc/free that keeps a relaxed atomic
// count of the allocations not yet released. Only the command links this
// file, and not in sanitizer builds, whose run times replace these functions
// themselves.
#include "cmd/metricstest/heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constinit std::atomic<std::int64_t> g_live{0};

// Calls `attempt` until it gives a block, running the new-handler between
// attempts (or throwing std::bad_alloc when there is none) as operator new
// must; counts the block as live.
template <typename Attempt>
void* AllocateCounted(Attempt attempt) {
  for (;;) {
    if (void* p = attempt()) {
      g_live.fetch_add(1, std::memory_order_relaxed);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* Allocate(std::size_t n) {
  if (n == 0) n = 1;
  return AllocateCounted([n] { return std::malloc(n); });
}

void* AllocateAligned(std::size_t n, std::align_val_t al) {
  std::size_t align = static_cast<std::size_t>(al);
  if (align < sizeof(void*)) align = sizeof(void*);
  if (n == 0) n = 1;
  return AllocateCounted([n, align]() -> void* {
    void* p = nullptr;
    return ::posix_memalign(&p, align, n) == 0 ? p : nullptr;
  });
}

template <typename Fn>
void* NoThrow(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return nullptr;
  }
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace lumor::metricstest {

std::int64_t LiveHeapAllocations() {
  return g_live.load(std::memory_order_relaxed);
}

}  // namespace lumor::metricstest

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return NoThrow([&] { return Allocate(n); });
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return NoThrow([&] { return Allocate(n); });
}
void* operator new(std::size_t n, std::align_val_t al) {
  return AllocateAligned(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al) {
  return AllocateAligned(n, al);
}
void* operator new(std::size_t n, std::align_val_t al,
                   const std::nothrow_t&) noexcept {
  return NoThrow([&] { return AllocateAligned(n, al); });
}
void* operator new[](std::size_t n, std::align_val_t al,
                     const std::nothrow_t&) noexcept {
  return NoThrow([&] { return AllocateAligned(n, al); });
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  Release(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  Release(p);
}
