// Private to the runtime: object references and proxies as the other rooms
// make and count them.
#pragma once

#include <string>

#include "orb/objects/objects.h"

namespace CORBA {

class SystemException;

// Reference counting without the call journal (copies made inside the runtime).
struct ObjectAccess {
  static void addRef(Object* o) {
    if (o) ++o->m_refs;
  }
};

namespace internal {

// Whether factory's baseInterfaces() names `name` (cached per live factory).
bool factoryHasBase(ProxyFactory* factory, const char* name);
// A counted proxy of interface `name` for ref (the most derived registered
// interface its repository id names), null for none with failure set.
void* proxyFor(const ObjectReferenceImpl& ref, const char* name, SystemException*& failure);
// text without the spaces, tabs and line ends around it, as pasted texts come.
std::string trimmed(const std::string& text);
// "host:port", "[v6]:port"; false when text is not of that form (or the port is
// missing and not optional, in which case port is left alone).
bool splitHostPort(const std::string& text, std::string& host, UShort& port, bool portOptional);
// Why a call on ref fails when no transport serves it: INV_OBJREF/MINOR_BAD_ENDPOINT
// for a host text that is a malformed endpoint ("h:0", "h:x", "::1:80"), else
// COMM_FAILURE/MINOR_NO_PEER. Both COMPLETED_NO.
SystemException* noTransportFailure(const ObjectReferenceImpl& ref);

}  // namespace internal
}  // namespace CORBA
