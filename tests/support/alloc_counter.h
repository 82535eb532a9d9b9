// Heap-allocation counter for tests and benchmarks. Linking alloc_counter.cc
// replaces the global operator new/delete of the executable.
#pragma once

#include <cstddef>

namespace qortest {

struct AllocCounter {
  static long count();          // operator new calls since the last reset
  static std::size_t largest();  // largest single request since the last reset
  static long live();  // blocks from operator new not yet deleted (reset leaves it)
  static void reset();
  static void note(std::size_t n);  // for allocators other than operator new
  // From now on only the calling thread's allocations count (a server thread
  // in the same process allocates as it likes).
  static void countOnlyThisThread();
};

}  // namespace qortest
