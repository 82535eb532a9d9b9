// Anys read from bytes with every type the library registered: a value that
// decodes is copied and assigned, and the copy writes the same bytes.
//
// Input: byte 0 bit 0 the protocol (1 or 2), bit 1 the byte order; the rest
// one any (TypeCode and value).
#include <cstdlib>
#include <memory>

#include "fuzz.h"
#include "orb/CORBA.h"
#include "orb/transport/loopback.h"

namespace {
// A target of each protocol, for requests that code under it.
CORBA::Object& target(CORBA::ULong protocol) {
  static CORBA::Object* objects[2] = {nullptr, nullptr};
  const int i = protocol == 1 ? 0 : 1;
  if (!objects[i]) {
    const char* host = protocol == 1 ? "fuzz.any.p1" : "fuzz.any.p2";
    new CORBA::LoopbackPeer(host, protocol);  // kept for the whole process
    const CORBA::ObjectReferenceImpl ref("IDL:QORBaseUnknownORB:1.0", host, 0, "any");
    objects[i] = new CORBA::Object(0);
    objects[i]->_set_pptr(new CORBA::PPTR(&ref, objects[i], objects[i], 0));
  }
  return *objects[i];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const CORBA::ULong protocol = (data[0] & 1) ? 2 : 1;
  const bool little = data[0] & 2;
  CORBA::Environment env;
  CORBA::Request req(&target(protocol), "any", env);
  req._in().reset(data + 1, size - 1, little);
  CORBA::any a;
  CORBA::typeCode::getAny(req, CORBA::Flags(CORBA::ARG_OUT), a);
  if (req._failed()) {
    req.checkEnv(env);
    return 0;
  }
  CORBA::any copy(a);
  CORBA::any assigned;
  assigned <<= CORBA::Long(1);
  assigned = copy;

  CORBA::Request first(&target(protocol), "any", env);
  CORBA::typeCode::putAny(first, CORBA::Flags(CORBA::ARG_IN), a);
  CORBA::Request second(&target(protocol), "any", env);
  CORBA::typeCode::putAny(second, CORBA::Flags(CORBA::ARG_IN), assigned);
  if (first._failed() || second._failed()) return 0;  // a value the library cannot send
  const auto bytes = first._outArgs().bytes();
  if (bytes != second._outArgs().bytes()) std::abort();  // a copy is the same value

  CORBA::Request back(&target(protocol), "any", env);
  back._in().reset(bytes.data(), bytes.size(), true);
  CORBA::any again;
  // Not always back: a record's fields are read by the support function its
  // repository id names, while the fewest bytes per element come from the
  // fields the type code lists, and a wire type code may list other fields.
  CORBA::typeCode::getAny(back, CORBA::Flags(CORBA::ARG_OUT), again);
  return 0;
}
