// What the runtime's rooms share of the transports and no user needs.
#pragma once

#include <memory>

#include "orb/transport/transport.h"

namespace CORBA {

// The transport serving ref, like IT_transportFor, held for as long as the
// answer lives: a network endpoint reached this way (a forward's target, a
// moved proxy's place) leaves the table once nothing holds it.
std::shared_ptr<Transport> IT_holdTransport(const ObjectReferenceImpl& ref);

}  // namespace CORBA
