// Load-time registration of the generated units.
//
// Every object a unit registers with the ORB (type codes, function managers,
// proxy-factory singletons, ...) lives in a QOR::Static<T>: storage whose
// address is a constant expression, so the constant pointers that name those
// objects (_tc_XRef and friends) need no dynamic initialisation, and whose
// construction and destruction only the Loader performs. The Loader builds the
// objects in the order the units ask for and destroys them in exactly the
// reverse order; one object of the library drives it (see units.cc), so the
// order never depends on the linker.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "orb/CORBA.h"

namespace QOR {

template <class T>
class Static {
 public:
  constexpr Static() : m_none() {}
  Static(const Static&) = delete;
  Static& operator=(const Static&) = delete;
  // The Loader destroys the object; the storage itself has nothing to do.
  ~Static() {}

  constexpr T* ptr() { return &m_obj; }
  T& operator*() { return m_obj; }
  T* operator->() { return &m_obj; }

  template <class... A>
  void construct(A&&... a) {
    ::new (static_cast<void*>(&m_obj)) T(std::forward<A>(a)...);
  }
  void destroy() { m_obj.~T(); }

 private:
  union {
    char m_none;
    T m_obj;
  };
};

class Loader {
 public:
  Loader() = default;
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() { unload(); }

  // Builds the object in s and remembers to destroy it at unload.
  template <class T, class... A>
  T& build(Static<T>& s, A&&... a) {
    m_undo.reserve(m_undo.size() + 1);  // a failed push must not leak a built object
    s.construct(std::forward<A>(a)...);
    m_undo.push_back(Undo{&destroy<T>, &s});
    return *s;
  }

  // Implementation-table records are made once and never withdrawn.
  static void record(CORBA::ImplHandle& handle, const char* name, const char* repoId) {
    handle = CORBA::IT_implTable::record(name, repoId);
  }

  // Destroys everything built so far, the last one first.
  void unload() {
    while (!m_undo.empty()) {
      Undo u = m_undo.back();
      m_undo.pop_back();
      u.fn(u.obj);
    }
  }

  size_t size() const { return m_undo.size(); }

 private:
  template <class T>
  static void destroy(void* s) {
    static_cast<Static<T>*>(s)->destroy();
  }
  struct Undo {
    void (*fn)(void*);
    void* obj;
  };
  std::vector<Undo> m_undo;
};

// ---------------------------------------------------------------- interface registry
// A small record per interface that lets tests and tools drive every
// interface without naming it. Internal: only what the generated code fills in.
struct InterfaceInfo {
  const char* name;    // "X"
  const char* repoId;  // "IDL:X:1.0"
  const char* base;    // the IDL base's name, null for none
  CORBA::TypeCode_ptr typeCode;  // _tc_XRef
  // The object as the X proxy class (the pointer proxy factories deal in),
  // null when it is not one.
  void* (*cast)(CORBA::Object* obj);
  // X::_narrow; the result as its CORBA::Object part.
  CORBA::Object* (*narrow)(CORBA::Object* obj, CORBA::Environment& env);
  // operator<<=(CORBA::any&, X*) of the object as X (null for null).
  void (*insert)(CORBA::any& a, CORBA::Object* obj);
  // operator>>=(const CORBA::any&, X*&); out untouched unless it answers true.
  CORBA::Boolean (*extract)(const CORBA::any& a, CORBA::Object*& out);
  // Runs the holders (X_var, X_mgr, X_SeqElem) through their counting paths on
  // obj and appends obj's reference count after each step; see holderSteps.
  void (*holders)(CORBA::Object* obj, std::vector<CORBA::ULong>& counts);
};

// Registered while it lives; built and destroyed by the Loader with the
// interface's proxy factory.
class InterfaceEntry {
 public:
  explicit InterfaceEntry(const InterfaceInfo* info);
  ~InterfaceEntry();
  InterfaceEntry(const InterfaceEntry&) = delete;
  InterfaceEntry& operator=(const InterfaceEntry&) = delete;

 private:
  const InterfaceInfo* m_info;
};

// The registered interfaces in registration order.
const std::vector<const InterfaceInfo*>& interfaces();
// The one registered under name, null when none.
const InterfaceInfo* findInterface(const char* name);

// The counting paths of the three holders, on a reference x that the caller
// keeps: _var construction, self-assignment, out(), copy, adoption of a plain
// pointer; _mgr assignment from a _var and from itself, a _var made from a
// _mgr; a _SeqElem with its release flag clear (the old element keeps its
// count), two elements of one slot assigned to each other, an owning element
// adopting a pointer; then everything dropped. After each step it appends x's
// reference count; a test holds the counts the holders must give. The script
// lives beside the registry so that a test can check every interface's
// holders without naming one.
template <class X, class XVar, class XMgr, class XSeqElem>
void holderSteps(X* x, std::vector<CORBA::ULong>& counts) {
  CORBA::Object* o = static_cast<CORBA::Object*>(x);
  auto note = [&] { counts.push_back(o->_refCount()); };
  auto dup = [x] { return X::_duplicate(x); };
  X* leaked = nullptr;
  {
    XVar v(dup());
    note();
    XVar& alias = v;
    v = alias;
    note();
    X*& out = v.out();
    (void)out;
    note();
    XVar w(v);
    note();
    w = dup();
    note();
    XMgr m;
    m = v;
    note();
    XMgr& malias = m;
    m = malias;
    note();
    { XVar fromMgr(m); }
    note();
    X* slot = dup();
    {
      XSeqElem keep(&slot, 0);
      keep = dup();  // the clear flag keeps the old element's count
      leaked = x;
    }
    note();
    {
      XSeqElem a(&slot, 1), b(&slot, 1);
      a = b;
    }
    note();
    {
      XSeqElem owning(&slot, 1);
      owning = dup();
    }
    note();
    CORBA::release(static_cast<CORBA::Object*>(slot));
  }
  note();
  CORBA::release(static_cast<CORBA::Object*>(leaked));
  note();
}

}  // namespace QOR
