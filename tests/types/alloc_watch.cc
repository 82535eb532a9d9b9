// Global allocation functions of the test executable: every operator new
// request is measured so that tests can show a count from the wire was never
// allocated for.
#include "fixtures.h"
#include "tests/support/alloc_counter.h"

// Counted arrays come from the runtime's allocator, not operator new: the link
// wraps CORBA::_IT_vecAlloc (see tests/CMakeLists.txt) so those are measured too.
extern "C" void* __real__ZN5CORBA12_IT_vecAllocEmj(size_t elemSize, CORBA::ULong n);
extern "C" void* __wrap__ZN5CORBA12_IT_vecAllocEmj(size_t elemSize, CORBA::ULong n) {
  qortest::AllocCounter::note(elemSize * n);
  return __real__ZN5CORBA12_IT_vecAllocEmj(elemSize, n);
}

void qt::AllocationWatch::reset() { qortest::AllocCounter::reset(); }
size_t qt::AllocationWatch::largest() { return qortest::AllocCounter::largest(); }
