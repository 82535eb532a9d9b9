// Object references on the wire: standard IORs. A reference from the wire keeps
// every profile as received; one the runtime made has one IIOP 1.2 profile.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "orb/call/environment.h"
#include "orb/objects/internal.h"
#include "orb/objects/objects.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace {
const ULong kTagInternetIOP = 0;

// Host, port and object key of an IIOP profile of version 1.0 to 1.2; its
// components are kept with the profile, not read.
bool readProfile(const Octet* data, size_t len, ObjectReferenceImpl& ref) {
  if (len < 1) return false;
  CdrReader r(data, len, data[0] != 0);
  Octet order = 0, major = 0, minor = 0;
  r.getOctet(order);
  r.getOctet(major);
  r.getOctet(minor);
  if (major != 1 || minor > 2) return false;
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
  return true;
}

void writeOwnProfile(CdrWriter& w, const ObjectReferenceImpl& ref) {
  w.putULong(kTagInternetIOP);
  CdrWriter profile;  // an encapsulation aligns from its own start
  profile.putOctet(1);  // little-endian
  profile.putOctet(1);
  profile.putOctet(2);
  profile.putString(ref.host.c_str());
  profile.putUShort(ref.port);
  profile.putULong(static_cast<ULong>(ref.key.size()));
  profile.putOctets(ref.key.data(), ref.key.size());
  profile.putULong(0);  // no tagged components
  w.putULong(static_cast<ULong>(profile.size()));
  w.putOctets(profile.data(), profile.size());
}
}  // namespace

void IT_writeObjRef(CdrWriter& w, const ObjectReferenceImpl* ref) {
  if (!ref) {
    w.putString("");
    w.putULong(0);
    return;
  }
  w.putString(ref->repoId.c_str());
  if (ref->profiles.empty()) {
    w.putULong(1);
    writeOwnProfile(w, *ref);
    return;
  }
  w.putULong(static_cast<ULong>(ref->profiles.size()));
  for (const ObjectReferenceImpl::TaggedProfile& p : ref->profiles) {
    w.putULong(p.tag);
    w.putULong(static_cast<ULong>(p.data.size()));
    w.putOctets(p.data.data(), p.data.size());
  }
}

void IT_writeObject(CdrWriter& w, Object* obj) {
  if (is_nil(obj) || !obj->_pptr()) {
    IT_writeObjRef(w, nullptr);
    return;
  }
  const PPTR::Route route = obj->_pptr()->_route();  // holds a moved reference while written
  IT_writeObjRef(w, route.ref);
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
  parsed.profiles.reserve(profiles);
  bool found = false;
  for (ULong i = 0; i < profiles; ++i) {
    ULong tag, len;
    if (!r.getULong(tag) || !r.getULong(len) || !r.canHold(len, 1)) {
      r.fail(MINOR_BAD_IOR);
      return false;
    }
    const Octet* body = r._cursor();
    if (!r.skip(len)) return false;
    if (tag == kTagInternetIOP && !found) found = readProfile(body, len, parsed);
    parsed.profiles.push_back(ObjectReferenceImpl::TaggedProfile{tag, {body, body + len}});
  }
  if (!found) {
    r.fail(MINOR_BAD_IOR);  // no profile this runtime can call
    return false;
  }
  ref = std::move(parsed);
  isNil = false;
  return true;
}

// ---------------------------------------------------------------- text form
namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool parseIor(const std::string& hex, ObjectReferenceImpl& ref, bool& nil) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  std::vector<Octet> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<Octet>(hi << 4 | lo);
  }
  // An encapsulation: the byte order, then the IOR aligned from its start.
  CdrReader r(bytes.data(), bytes.size(), bytes[0] != 0);
  Octet order;
  return r.getOctet(order) && order <= 1 && IT_readObjRef(r, ref, nil);
}

// An address's IIOP version: this runtime reads profiles of 1.0 to 1.2 only.
bool knownIiopVersion(const std::string& v) {
  return v.size() == 3 && v[0] == '1' && v[1] == '.' && v[2] >= '0' && v[2] <= '2';
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "corbaloc:" [ "iiop" ] ":" [ major "." minor "@" ] host [ ":" port ] "/" key;
// of several addresses the first is used. The key may hold %xx escapes.
bool parseCorbaloc(const std::string& rest, ObjectReferenceImpl& ref) {
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string addr = rest.substr(0, rest.find(',') < slash ? rest.find(',') : slash);
  if (startsWith(addr, "iiop:"))
    addr.erase(0, 4);
  if (addr.empty() || addr[0] != ':') return false;
  addr.erase(0, 1);
  size_t at = addr.find('@');
  if (at != std::string::npos) {
    if (!knownIiopVersion(addr.substr(0, at))) return false;
    addr.erase(0, at + 1);
  }
  std::string host;
  UShort port = 2809;  // the standard port of corbaloc
  if (!internal::splitHostPort(addr, host, port, true) || host.empty()) return false;
  for (char c : host)  // a space or control character is a pasting slip, never part of a name
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  std::string key;
  const std::string escaped = rest.substr(slash + 1);
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      key += escaped[i];
      continue;
    }
    int hi = i + 1 < escaped.size() ? hexValue(escaped[i + 1]) : -1;
    int lo = i + 2 < escaped.size() ? hexValue(escaped[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    key += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  ref = ObjectReferenceImpl("", host.c_str(), port, "");
  ref.key = key;
  return true;
}
}  // namespace

bool internal::splitHostPort(const std::string& text, std::string& host, UShort& port,
                             bool portOptional) {
  std::string h, p;
  bool hasPort = false;
  if (!text.empty() && text[0] == '[') {  // [v6address]:port
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    h = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      p = text.substr(close + 2);
      hasPort = true;
    }
  } else {
    size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
      return false;  // a bare IPv6 address needs its brackets
    h = text.substr(0, colon);
    if (colon != std::string::npos) {
      p = text.substr(colon + 1);
      hasPort = true;
    }
  }
  if (h.empty()) return false;
  if (hasPort && !p.empty()) {
    if (p.size() > 5) return false;
    unsigned long v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<UShort>(v);
  } else if (!portOptional) {
    return false;
  }
  host = h;
  return true;
}

SystemException* internal::noTransportFailure(const ObjectReferenceImpl& ref) {
  // A host text with a port part _bind could not read stays whole as a peer's
  // name; once no peer has that name, say what is wrong with the text.
  std::string host;
  UShort port = 0;
  if (ref.port == 0 && ref.host.find_first_of(":[]") != std::string::npos &&
      !internal::splitHostPort(ref.host, host, port, false))
    return new INV_OBJREF(MINOR_BAD_ENDPOINT);
  return new COMM_FAILURE(MINOR_NO_PEER);
}

std::string internal::trimmed(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && isSpace(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

Object* string_to_object(const char* text, Environment& env) {
  // Texts are pasted from a server's output, line end and indentation included.
  const std::string s = internal::trimmed(text ? text : "");
  ObjectReferenceImpl ref;
  bool nil = false;
  bool ok = false;
  if (startsWith(s, "IOR:") || startsWith(s, "ior:"))
    ok = parseIor(s.substr(4), ref, nil);
  else if (startsWith(s, "corbaloc:"))
    ok = parseCorbaloc(s.substr(9), ref);
  if (!ok) {
    env = new BAD_PARAM(MINOR_BAD_IOR);
    return nullptr;
  }
  if (nil) return nullptr;
  SystemException* failure = nullptr;
  void* obj = internal::proxyFor(ref, "CORBA::Object", failure);
  if (failure) env = failure;
  return static_cast<Object*>(obj);
}

char* object_to_string(Object* obj, Environment&) {
  CdrWriter w;
  w.putOctet(1);  // little-endian encapsulation
  IT_writeObject(w, obj);
  static const char kHex[] = "0123456789abcdef";
  char* out = string_alloc(static_cast<ULong>(4 + 2 * w.size()));
  std::memcpy(out, "IOR:", 4);
  for (size_t i = 0; i < w.size(); ++i) {
    out[4 + 2 * i] = kHex[w.data()[i] >> 4];
    out[5 + 2 * i] = kHex[w.data()[i] & 15];
  }
  out[4 + 2 * w.size()] = '\0';
  return out;
}

}  // namespace CORBA
