// Global allocation functions of the test executable: every operator new
// request is measured so that tests can show a count from the wire was never
// allocated for.
#include <atomic>
#include <cstdlib>
#include <new>

#include "fixtures.h"

namespace {
std::atomic<size_t> g_largest{0};

void note(size_t n) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

void* allocate(size_t n) {
  note(n);
  return std::malloc(n ? n : 1);
}
}  // namespace

// Counted arrays come from the runtime's allocator, not operator new: the link
// wraps CORBA::_IT_vecAlloc (see tests/CMakeLists.txt) so those are measured too.
extern "C" void* __real__ZN5CORBA12_IT_vecAllocEmj(size_t elemSize, CORBA::ULong n);
extern "C" void* __wrap__ZN5CORBA12_IT_vecAllocEmj(size_t elemSize, CORBA::ULong n) {
  note(elemSize * n);
  return __real__ZN5CORBA12_IT_vecAllocEmj(elemSize, n);
}

void qt::AllocationWatch::reset() { g_largest.store(0); }
size_t qt::AllocationWatch::largest() { return g_largest.load(); }

void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
