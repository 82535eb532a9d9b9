// Object references on the wire: a standard IOR with one IIOP 1.2 profile.
#include "orb/internal/runtime.h"
#include "orb/loopback.h"

namespace CORBA {
namespace {
const ULong kTagInternetIOP = 0;

bool readProfile(const Octet* data, size_t len, ObjectReferenceImpl& ref) {
  if (len < 1) return false;
  CdrReader r(data, len, data[0] != 0);
  Octet order = 0, major = 0, minor = 0;
  r.getOctet(order);
  r.getOctet(major);
  r.getOctet(minor);
  const char* host;
  ULong hostLen;
  UShort port = 0;
  ULong keyLen = 0;
  if (!r.getStringView(host, hostLen) || !r.getUShort(port) || !r.getULong(keyLen) ||
      !r.canHold(keyLen, 1))
    return false;
  ref.host.assign(host, hostLen);
  ref.port = port;
  ref.key.assign(reinterpret_cast<const char*>(r._cursor()), keyLen);
  r.skip(keyLen);
  // Components follow in IIOP 1.1 and later; their content does not matter here.
  if (major == 1 && minor >= 1 && r.remaining() > 0) {
    ULong n;
    if (!r.getULong(n)) return false;
  }
  return !r.failed();
}
}  // namespace

void IT_writeObjRef(CdrWriter& w, const ObjectReferenceImpl* ref) {
  if (!ref) {
    w.putString("");
    w.putULong(0);
    return;
  }
  w.putString(ref->repoId.c_str());
  w.putULong(1);
  w.putULong(kTagInternetIOP);
  CdrWriter profile;  // an encapsulation aligns from its own start
  profile.putOctet(1);  // little-endian
  profile.putOctet(1);
  profile.putOctet(2);
  profile.putString(ref->host.c_str());
  profile.putUShort(ref->port);
  profile.putULong(static_cast<ULong>(ref->key.size()));
  profile.putOctets(ref->key.data(), ref->key.size());
  profile.putULong(0);  // no tagged components
  w.putULong(static_cast<ULong>(profile.size()));
  w.putOctets(profile.data(), profile.size());
}

bool IT_readObjRef(CdrReader& r, ObjectReferenceImpl& ref, bool& isNil) {
  const char* id;
  ULong idLen;
  ULong profiles;
  if (!r.getStringView(id, idLen) || !r.getULong(profiles) || !r.canHold(profiles, 8)) {
    r.fail(MINOR_BAD_IOR);
    return false;
  }
  if (profiles == 0) {
    if (idLen != 0) {
      r.fail(MINOR_BAD_IOR);  // a typed reference without a profile cannot be reached
      return false;
    }
    isNil = true;
    return true;
  }
  ObjectReferenceImpl parsed;
  parsed.repoId.assign(id, idLen);
  bool found = false;
  for (ULong i = 0; i < profiles; ++i) {
    ULong tag, len;
    if (!r.getULong(tag) || !r.getULong(len) || !r.canHold(len, 1)) {
      r.fail(MINOR_BAD_IOR);
      return false;
    }
    const Octet* body = r._cursor();
    if (!r.skip(len)) return false;
    if (tag == kTagInternetIOP && !found) {
      if (!readProfile(body, len, parsed)) {
        r.fail(MINOR_BAD_IOR);
        return false;
      }
      found = true;
    }
  }
  if (!found) {
    r.fail(MINOR_BAD_IOR);
    return false;
  }
  ref = std::move(parsed);
  isNil = false;
  return true;
}

}  // namespace CORBA
