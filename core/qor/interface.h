// What every interface repeats: binding, narrowing, counting, any insertion
// and extraction, proxy-factory bodies and the three reference holders.
// Generated code specialises QOR::Traits<X> right after the proxy class X and
// forwards its static and free functions here.
#pragma once

#include <cstring>
#include <new>

#include "orb/CORBA.h"

namespace QOR {

// Specialised per interface: static const char* name(); static CORBA::TypeCode_ptr tc().
template <class X>
struct Traits;

// The CORBA::Object part of a reference; null stays null.
template <class X>
inline CORBA::Object* objectOf(X* x) {
  return x ? static_cast<CORBA::Object*>(x) : nullptr;
}

template <class X>
X* bind(const char* marker, const char* host, const CORBA::Context& ctx, CORBA::Environment& env) {
  return static_cast<X*>(CORBA::Factory::New(marker, env, ctx, host, Traits<X>::name(),
                                             Traits<X>::name()));
}

template <class X>
X* bind(const char* marker, const char* host, CORBA::Environment& env) {
  const CORBA::Context ctx(nullptr);
  return bind<X>(marker, host, ctx, env);
}

template <class X>
X* duplicate(X* x, CORBA::Environment& env) {
  CORBA::EnvExcRaiser raiser;
  CORBA::Environment& e = raiser.registerEnv(&env);
  CORBA::Object* o = objectOf(x);
  if (CORBA::is_nil(o, CORBA::IT_chooseDefaultEnv())) return nullptr;
  o->__duplicate(e);
  return x;
}

template <class X>
void release(X* x, CORBA::Environment& env) {
  CORBA::release(objectOf(x), env);
}

template <class X>
CORBA::Object* getBase(void* p) {
  return objectOf(static_cast<X*>(p));
}

// A failed cast is not an error for the caller: the BAD_PARAM it leaves is
// cleared, any other exception stays.
template <class X>
X* narrow(CORBA::Object* obj, CORBA::Environment& env) {
  CORBA::EnvExcRaiser raiser;
  CORBA::Environment& e = raiser.registerEnv(&env);
  if (CORBA::is_nil(obj, CORBA::IT_chooseDefaultEnv())) return nullptr;
  X* r = static_cast<X*>(CORBA::Object::_castDown(obj, Traits<X>::name(), e));
  if (r) static_cast<CORBA::Object*>(r)->__duplicate(e);
  if (e) {
    const char* id = e.exception_id();
    const CORBA::SystemException* se = CORBA::SystemException::_narrow(e.exception());
    if (id && std::strcmp(id, "CORBA::StExcep::BAD_PARAM") == 0 && se &&
        se->minor() == CORBA::MINOR_BAD_CAST)
      e.exception_free();
  }
  return r;
}

// The any owns a heap cell holding one counted CORBA::Object*.
template <class X>
void insertRef(CORBA::any& a, X* x) {
  CORBA::Environment& def = CORBA::IT_chooseDefaultEnv();
  CORBA::Object** cell = new CORBA::Object*(objectOf(duplicate<X>(x, def)));
  a.replace(Traits<X>::tc(), cell, 1, def);
}

template <class X>
CORBA::Boolean extractRef(const CORBA::any& a, X*& x) {
  if (!a.containsType(Traits<X>::tc())) return 0;
  CORBA::Object* const* cell = static_cast<CORBA::Object* const*>(a.value());
  CORBA::Object* stored = cell ? *cell : nullptr;
  x = narrow<X>(stored, CORBA::IT_chooseDefaultEnv());
  if (!CORBA::is_nil(objectOf(x))) return 1;
  return CORBA::is_nil(stored) ? 1 : 0;
}

// Proxy-factory bodies.
template <class X>
void* newProxy(const CORBA::ObjectReferenceImpl* ref) {
  return static_cast<void*>(new (std::nothrow) X(ref));
}
template <class X>
void* newProxy(const char* marker) {
  return static_cast<void*>(new (std::nothrow) X(marker));
}
template <class X>
bool isNamed(const char* name, CORBA::Environment& env) {
  return CORBA::_interfaceCmp(name, Traits<X>::name(), env) == 0;
}
template <class X, class B>
void* toBase(void* obj) {
  return obj ? static_cast<void*>(static_cast<B*>(static_cast<X*>(obj))) : nullptr;
}

// ---------------------------------------------------------------- holders
// Every holder counts with the default environment. Assignment from another
// holder duplicates first, so self-assignment keeps the object alive.

namespace detail {
template <class X>
inline X* dupRef(X* x) {
  return duplicate<X>(x, CORBA::IT_chooseDefaultEnv());
}
template <class X>
inline void releaseRef(X* x) {
  CORBA::release(objectOf(x), CORBA::IT_chooseDefaultEnv());
}
}  // namespace detail

template <class X>
class ObjVar;
template <class X>
class ObjMgr;
template <class X>
class ObjSeqElem;

namespace detail {
// The one counted reference that X_var and X_mgr own, with the accessors
// they share. Assigning from another holder duplicates first, so assigning a
// holder to itself keeps the object alive.
template <class X>
class OwnedRef {
 public:
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;

  X* in() const { return m_ptr; }
  X* operator->() const { return m_ptr; }
  X* ret() const { return m_ptr; }
  X*& inOut() { return m_ptr; }
  X*& out() { return m_ptr; }
  operator X*&() { return m_ptr; }
  operator X* const&() const { return m_ptr; }

 protected:
  explicit OwnedRef(X* p) : m_ptr(p) {}
  ~OwnedRef() { releaseRef(m_ptr); }
  void adopt(X* p) {
    releaseRef(m_ptr);
    m_ptr = p;
  }
  void assignDuplicate(X* source) {
    X* d = dupRef(source);
    releaseRef(m_ptr);
    m_ptr = d;
  }

  X* m_ptr;
};
}  // namespace detail

template <class X>
class ObjVar : public detail::OwnedRef<X> {
  using Base = detail::OwnedRef<X>;

 public:
  ObjVar() : Base(nullptr) {}
  ObjVar(X* p) : Base(p) {}
  ObjVar(const ObjVar& o) : Base(detail::dupRef(o.in())) {}
  ObjVar(const ObjMgr<X>& o) : Base(detail::dupRef(o.in())) {}
  ObjVar(const ObjSeqElem<X>& o) : Base(detail::dupRef(o.in())) {}

  ObjVar& operator=(X* p) {
    this->adopt(p);
    return *this;
  }
  ObjVar& operator=(const ObjVar& o) {
    this->assignDuplicate(o.in());
    return *this;
  }
  ObjVar& operator=(const ObjMgr<X>& o) {
    this->assignDuplicate(o.in());
    return *this;
  }
  ObjVar& operator=(const ObjSeqElem<X>& o) {
    this->assignDuplicate(o.in());
    return *this;
  }

  operator CORBA::Object*() const { return objectOf(this->m_ptr); }
  int operator!() const { return CORBA::is_nil(objectOf(this->m_ptr)) ? 1 : 0; }
};

template <class X>
class ObjMgr : public CORBA::_mgr, public detail::OwnedRef<X> {
  using Base = detail::OwnedRef<X>;

 public:
  virtual CORBA::Object* _getObjPtr() const { return objectOf(this->m_ptr); }

  ObjMgr() : Base(nullptr) {}
  ObjMgr(const ObjMgr& o) : CORBA::_mgr(), Base(detail::dupRef(o.in())) {}
  ObjMgr(const ObjSeqElem<X>& o) : Base(detail::dupRef(o.in())) {}
  ObjMgr(ObjVar<X> v) : Base(detail::dupRef(v.in())) {}
  ~ObjMgr() override = default;

  ObjMgr& operator=(X* p) {
    this->adopt(p);
    return *this;
  }
  // The by-value _var keeps its own count, so releasing first is safe.
  ObjMgr& operator=(ObjVar<X> v) {
    this->adopt(detail::dupRef(v.in()));
    return *this;
  }
  ObjMgr& operator=(const ObjMgr& o) {
    this->assignDuplicate(o.in());
    return *this;
  }
  ObjMgr& operator=(const ObjSeqElem<X>& o) {
    this->assignDuplicate(o.in());
    return *this;
  }

  operator CORBA::Object*() const { return _getObjPtr(); }
  int operator!() const { return CORBA::is_nil(_getObjPtr()) ? 1 : 0; }
};

// One element of a sequence of references: the slot and the sequence's
// release flag. The old element is released only when the sequence owns it.
template <class X>
class ObjSeqElem {
 public:
  ObjSeqElem(X** slot, unsigned char release) : m_slot(slot), m_release(release) {}
  ObjSeqElem(const ObjSeqElem&) = default;

  ObjSeqElem& operator=(X* p) {
    if (!m_slot) return *this;
    if (m_release) detail::releaseRef(*m_slot);
    *m_slot = p;
    return *this;
  }
  ObjSeqElem& operator=(ObjVar<X> v) {
    if (m_slot) store(detail::dupRef(v.in()));
    return *this;
  }
  ObjSeqElem& operator=(const ObjMgr<X>& m) {
    if (m_slot) store(detail::dupRef(m.in()));
    return *this;
  }
  ObjSeqElem& operator=(const ObjSeqElem& o) {
    if (m_slot && o.m_slot) store(detail::dupRef(*o.m_slot));
    return *this;
  }

  X* in() const { return *m_slot; }
  X* operator->() const { return *m_slot; }
  X* ret() const { return *m_slot; }
  X*& inOut() { return *m_slot; }
  X*& out() { return *m_slot; }
  operator X* const&() const { return *m_slot; }
  operator CORBA::Object*() const { return objectOf(*m_slot); }
  int operator!() const { return CORBA::is_nil(objectOf(*m_slot)) ? 1 : 0; }

 private:
  void store(X* d) {
    if (m_release) detail::releaseRef(*m_slot);
    *m_slot = d;
  }
  X** m_slot;
  unsigned char m_release;
};

}  // namespace QOR
