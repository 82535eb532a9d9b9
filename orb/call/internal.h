// Private to the runtime: access to a request's and an environment's state
// without the call journal, and the steps other rooms take on a request.
#pragma once

#include <string>

#include "orb/call/request.h"

namespace CORBA {

// The target protocol without the call journal.
struct RequestAccess {
  static ULong protocol(const Request& r) { return r.m_protocol; }
};

// The held exception without the call journal.
struct EnvAccess {
  static Exception* peek(const Environment& env) { return env.m_exception; }
};

namespace internal {

// Appends "+kind key" or "-kind key" to the registration journal while it is kept.
void journalRegistration(char sign, const char* kind, const std::string& key);

// Marks the request failed with MARSHAL carrying minor.
void failMarshal(Request& r, ULong minor);
// decodeObjRef without the call journal.
void* decodeObjRefImpl(Request& r, const char* name);

}  // namespace internal
}  // namespace CORBA
