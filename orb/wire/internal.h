// Private to the runtime: wire helpers the other rooms share.
#pragma once

#include <cstddef>

#include "orb/base.h"

namespace CORBA {
namespace internal {

// A counted array whose elements are left unset: for buffers that are filled
// completely right away (decoded octets).
void* vecAllocRaw(size_t elemSize, ULong n);

}  // namespace internal
}  // namespace CORBA
