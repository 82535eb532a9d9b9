// Object references read from bytes: a reference that reads back is written
// and read again unchanged, and decodeObjRef makes (or refuses) a proxy of
// the interface it names.
#include <cstdlib>

#include "fuzz.h"
#include "QORAdminServerManagerIDL.hh"
#include "QORBaseUnknownORB.hh"
#include "VELMODocumentORB.hh"
#include "orb/transport/loopback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool little = data[0] & 1;
  {
    CORBA::CdrReader r(data + 1, size - 1, little);
    CORBA::ObjectReferenceImpl ref;
    bool nil = false;
    if (CORBA::IT_readObjRef(r, ref, nil) && !nil) {
      CORBA::CdrWriter w;
      CORBA::IT_writeObjRef(w, &ref);
      CORBA::CdrReader again(w.data(), w.size(), true);
      CORBA::ObjectReferenceImpl back;
      bool nil2 = true;
      // The repository id is written up to its first NUL; the profiles go
      // on as they were received, so host, port and key come back exactly.
      auto text = [](const std::string& s) { return std::string(s.c_str()); };
      if (!CORBA::IT_readObjRef(again, back, nil2) || nil2 || back.repoId != text(ref.repoId) ||
          back.host != ref.host || back.port != ref.port || back.key != ref.key ||
          back.profiles.size() != ref.profiles.size())
        std::abort();
    }
  }
  // Each interface asked for is released as that interface, as its holder would.
  struct Want {
    const char* name;
    void (*release)(void*);
  };
  static const Want wants[] = {
      {"CORBA::Object", [](void* p) { CORBA::release(static_cast<CORBA::Object*>(p)); }},
      {"VELMODocumentORB", [](void* p) { CORBA::release(static_cast<VELMODocumentORB*>(p)); }},
      {"QORBaseUnknownORB", [](void* p) { CORBA::release(static_cast<QORBaseUnknownORB*>(p)); }},
      {"QORAdminServerManagerIDL", [](void* p) { CORBA::release(static_cast<QORAdminServerManagerIDL*>(p)); }},
  };
  const Want& want = wants[(data[0] >> 1) % 4];
  CORBA::Request req;
  req._in().reset(data + 1, size - 1, little);
  if (void* obj = req.decodeObjRef(want.name)) want.release(obj);
  return 0;
}
