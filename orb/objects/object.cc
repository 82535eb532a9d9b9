// Objects, their references and proxy pointers.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orb/call/environment.h"
#include "orb/call/journal.h"
#include "orb/call/request.h"
#include "orb/objects/objects.h"

namespace CORBA {

// ---------------------------------------------------------------- references
ObjectReferenceImpl::ObjectReferenceImpl(const char* id, const char* h, UShort p, const char* k)
    : repoId(id ? id : ""), host(h ? h : ""), port(p), key(k ? k : "") {}

std::string ObjectReferenceImpl::interfaceName() const {
  static const char kPrefix[] = "IDL:";
  if (repoId.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return std::string();
  size_t colon = repoId.rfind(':');
  if (colon == std::string::npos || colon < sizeof kPrefix - 1) return std::string();
  std::string scoped = repoId.substr(sizeof kPrefix - 1, colon - (sizeof kPrefix - 1));
  if (scoped.empty()) return std::string();
  std::string name;
  for (char c : scoped) {
    if (c == '/')
      name += "::";
    else
      name += c;
  }
  return name;
}

// ---------------------------------------------------------------- PPTR
PPTR::PPTR() = default;

PPTR::PPTR(void* impl, Object*, const char* marker, LoaderClass*, const char* interfaceName, void*)
    : m_obj(impl), m_interface(interfaceName ? interfaceName : "") {
  m_ref.key = marker ? marker : "";
}

PPTR::PPTR(const char* marker, void* obj, Object*, unsigned char) : m_obj(obj) {
  m_ref.key = marker ? marker : "";
}

PPTR::PPTR(const ObjectReferenceImpl* ref, void* obj, Object*, unsigned char) : m_obj(obj) {
  if (ref) {
    m_ref = *ref;
    m_interface = ref->interfaceName();
  }
}

PPTR::PPTR(void* impl, Object*, const char* marker, const char* interfaceName, Object*, void*)
    : m_obj(impl), m_interface(interfaceName ? interfaceName : "") {
  m_ref.key = marker ? marker : "";
}

PPTR::PPTR(const PPTR& o) : m_ref(*o._route().ref), m_obj(o.m_obj), m_interface(o.m_interface) {}
PPTR& PPTR::operator=(const PPTR& o) {
  if (this == &o) return *this;
  const Route from = o._route();
  m_ref = *from.ref;
  m_obj = o.m_obj;
  m_interface = o.m_interface;
  // Nobody else uses this pointer while it is assigned: the old move can go.
  m_isMoved.store(false, std::memory_order_release);
  storeMoved(nullptr);
  m_transportGeneration.store(0);  // the host may differ: look the transport up again
  return *this;
}

PPTR::~PPTR() = default;

unsigned char PPTR::dispatch(Request& r, unsigned char, void*) {
  r.makeRuntimeException1(m_interface.c_str());
  return 0;
}

Boolean PPTR::isOK(PPTR* pptr, const char*) { return pptr == nullptr; }

void PPTR::_setInterfaceName(const char* name) { m_interface = name ? name : ""; }

// ---------------------------------------------------------------- Object
Object::Object(unsigned char isNull) : m_isNull(isNull) {}

Object::Object(const Object& o) : m_isNull(o.m_isNull) {
  if (o.m_pptr) {
    // A plain proxy pointer of the same reference; the other's dispatcher and
    // proxy stay its own.
    const PPTR::Route from = o.m_pptr->_route();
    m_pptr = new PPTR(from.ref, nullptr, this, 1);
    m_pptr->_setInterfaceName(o.m_pptr->_interfaceName());
  }
}

Object::~Object() { delete m_pptr; }

void* Object::_deref() { return this; }
LoaderClass* Object::_loader() { return nullptr; }
void Object::_save() {}
Boolean Object::_isRemote() { return m_pptr != nullptr; }
Boolean Object::_IT_PING(Environment&) { return 1; }
void Object::_release(Environment& env) { release(this, env); }

Object* Object::__duplicate(Environment&) {
  IT_journal("__duplicate");
  ++m_refs;
  return this;
}

void Object::_set_pptr(PPTR* p) {
  if (p == m_pptr) return;
  delete m_pptr;
  m_pptr = p;
  m_isNull = 0;
}

ULong Object::_refCount() const { return m_refs.load(); }

void* Object::_castDown(Object* obj, const char* name, Environment& env) {
  if (!obj || !obj->m_pptr) return nullptr;
  ProxyFactory* f = ProxyFactory::find(obj->m_pptr->_interfaceName());
  if (!f) {
    env = new BAD_PARAM(MINOR_BAD_CAST);
    return nullptr;
  }
  return f->IT_castUp(obj->m_pptr->_object(), name, env);
}

void release(Object* obj, Environment&) {
  if (!obj) return;
  if (--obj->m_refs == 0) delete obj;
}

void release(Object* obj) { release(obj, IT_chooseDefaultEnv()); }

Boolean is_nil(Object* obj) { return !obj || obj->_get_isNull(); }

Boolean is_nil(Object* obj, Environment&) { return is_nil(obj); }

int _interfaceCmp(const char* a, const char* b, Environment&) {
  return std::strcmp(a ? a : "", b ? b : "");
}

}  // namespace CORBA
