// The ORB runtime the bindings run on: the one header users and the generated
// code include. It gathers the rooms' headers, in the order they build on one
// another; what is private to the runtime stays in each room's internal.h.
#pragma once

#include "orb/base.h"              // scalars, class names, flags, minor codes
#include "orb/wire/wire.h"         // strings, counted arrays, CDR
#include "orb/call/journal.h"      // test journals
#include "orb/call/environment.h"  // exceptions and the environment
#include "orb/objects/objects.h"   // references, objects, proxy factories
#include "orb/values/values.h"     // type codes, any, ORB sequences
#include "orb/transport/transport.h"  // the transport seam
#include "orb/call/request.h"      // requests
