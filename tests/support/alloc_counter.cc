#include "alloc_counter.h"

// The counting operator new hands out malloc memory that the matching
// operator delete frees; GCC cannot see through the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_count{0};
std::atomic<long> g_live{0};  // blocks handed out and not yet given back
std::atomic<std::size_t> g_largest{0};
std::atomic<bool> g_oneThread{false};
thread_local bool t_counted = false;

void* allocate(std::size_t n) {
  if (!g_oneThread.load(std::memory_order_relaxed) || t_counted) {
    g_count.fetch_add(1, std::memory_order_relaxed);
    qortest::AllocCounter::note(n);
  }
  void* p = std::malloc(n ? n : 1);
  if (p) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void release(void* p) {
  if (!p) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

namespace qortest {
long AllocCounter::count() { return g_count.load(); }
std::size_t AllocCounter::largest() { return g_largest.load(); }
long AllocCounter::live() { return g_live.load(); }
void AllocCounter::reset() {
  g_count.store(0);
  g_largest.store(0);
}
void AllocCounter::countOnlyThisThread() {
  t_counted = true;
  g_oneThread.store(true);
}
void AllocCounter::note(std::size_t n) {
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}
}  // namespace qortest

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
