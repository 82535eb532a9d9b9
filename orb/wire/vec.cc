// Counted arrays: a header with the element count and size before the elements.
#include <cstdlib>
#include <limits>

#include "orb/wire/internal.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace {
// Allocates arrays behind a hidden header, so the element pointer alone is enough to read the
// length back or free the block. Both allocators share one routine and differ only in zero
// filling.
struct alignas(16) VecHeader {
  size_t count;
  size_t elemSize;
};
static_assert(sizeof(VecHeader) == 16, "counted-array header is 16 bytes");

// Valid only for a non-null pointer that vecAlloc returned; callers test for null first.
VecHeader* headerOf(const void* p) {
  return const_cast<VecHeader*>(static_cast<const VecHeader*>(p) - 1);
}
}  // namespace

namespace {
void* vecAlloc(size_t elemSize, ULong n, bool zeroed) {
  if (n == 0) return nullptr;
  const size_t limit = std::numeric_limits<size_t>::max() - sizeof(VecHeader);
  // Dividing keeps the size below from wrapping; three 8-byte elements take 16 + 24 = 40 bytes.
  if (elemSize != 0 && n > limit / elemSize) return nullptr;
  size_t bytes = sizeof(VecHeader) + elemSize * n;
  auto* h = static_cast<VecHeader*>(zeroed ? std::calloc(1, bytes) : std::malloc(bytes));
  if (!h) return nullptr;
  h->count = n;
  h->elemSize = elemSize;
  return h + 1;
}
}  // namespace

void* _IT_vecAlloc(size_t elemSize, ULong n) { return vecAlloc(elemSize, n, true); }

void* internal::vecAllocRaw(size_t elemSize, ULong n) { return vecAlloc(elemSize, n, false); }

ULong _IT_vecNElems(const void* p) { return p ? static_cast<ULong>(headerOf(p)->count) : 0; }

// The block starts at the header, so that address goes to free; no element destructors run.
void _IT_vecFree(void* p) {
  if (p) std::free(headerOf(p));
}

}  // namespace CORBA
