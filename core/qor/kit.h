// Everything a generated unit needs: the stub protocol, the interface pattern,
// the type patterns and load-time registration.
#pragma once

#include "orb/CORBA.h"
#include "qor/bounded.h"
#include "qor/interface.h"
#include "qor/record.h"
#include "qor/registry.h"
#include "qor/sequence.h"
#include "qor/stub.h"
