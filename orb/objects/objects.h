// Objects: references and their text forms, proxy pointers and objects,
// proxy factories, and the tables the generated units register in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orb/base.h"

namespace CORBA {

// Base of the reference members of records (X_mgr).
class _mgr {
 public:
  _mgr() = default;
  virtual ~_mgr() = default;
};
// ---------------------------------------------------------------- references
// What a reference names: the interface's repository id, the endpoint (host
// and port; a loopback peer is a host name with port 0) and the object key.
class ObjectReferenceImpl {
 public:
  // One profile of an IOR as the server wrote it (an encapsulation).
  struct TaggedProfile {
    ULong tag;
    std::vector<Octet> data;
  };
  ObjectReferenceImpl() = default;
  ObjectReferenceImpl(const char* repoId, const char* host, UShort port, const char* key);
  std::string repoId;
  std::string host;
  UShort port = 0;
  std::string key;
  // Every profile of a reference that arrived from the wire, kept as received
  // so that it travels on with its components; empty for references the
  // runtime made itself (they are written with one IIOP 1.2 profile).
  std::vector<TaggedProfile> profiles;
  // The interface name the repository id names ("IDL:X:1.0" -> "X"; nested
  // '/' becomes "::"), empty when the id is not of that form.
  std::string interfaceName() const;
};

// Changes with every change of the table of transports.
extern std::atomic<uint64_t> IT_transportGeneration;

// Proxy pointer: the ORB's link from an object to its reference and to the
// dispatcher that serves it. The library's X_dispatch classes derive from it.
class PPTR {
 public:
  PPTR();
  PPTR(void* impl, Object* obj, const char* marker, LoaderClass* loader, const char* interfaceName,
       void* tie);
  PPTR(const char* marker, void* obj, Object* object, unsigned char);
  PPTR(const ObjectReferenceImpl* ref, void* obj, Object* object, unsigned char);
  PPTR(void* impl, Object* obj, const char* marker, const char* interfaceName, Object* object,
       void* tie);
  PPTR(const PPTR& o);
  PPTR& operator=(const PPTR& o);
  virtual ~PPTR();
  virtual unsigned char dispatch(Request& r, unsigned char, void*);

  // Whether a skeleton of interfaceName may attach a dispatcher to pptr.
  static Boolean isOK(PPTR* pptr, const char* interfaceName);

  // Where a call goes: a reference and the transport serving it, read as one,
  // so that a call never takes one from before a permanent move and the other
  // from after it. `hold` keeps a moved reference alive for the call.
  struct Route {
    const ObjectReferenceImpl* ref = nullptr;
    Transport* transport = nullptr;
    std::shared_ptr<const void> hold;
  };
  Route _route() const {
    Route r;
    _route(r);
    return r;
  }
  // The same into r; an unmoved pointer leaves r.hold as it was (whatever it
  // holds then is only kept a little longer).
  // A moved pointer never has its transport generation current, so one
  // comparison serves calls that are neither moved nor after a table change.
  void _route(Route& r) const {
    const uint64_t now = IT_transportGeneration.load(std::memory_order_acquire);
    if (__builtin_expect(m_transportGeneration.load(std::memory_order_acquire) == now, 1)) {
      r.ref = &m_ref;
      r.transport = m_transport.load(std::memory_order_relaxed);
      return;
    }
    slowRoute(r, now);
  }
  // The reference calls go to: the original one, or where a permanent
  // location forward moved it. Valid while no other thread moves the pointer;
  // calls use _route().
  const ObjectReferenceImpl& _reference() const {
    if (__builtin_expect(m_isMoved.load(std::memory_order_acquire), 0)) return *movedRoute().ref;
    return m_ref;
  }
  // Later calls go to ref; the reference it replaces lives on while a call
  // still uses it, and no longer.
  void _moveTo(std::unique_ptr<ObjectReferenceImpl> ref);
  void* _object() const { return m_obj; }  // the most derived proxy, as that class
  const char* _interfaceName() const { return m_interface.c_str(); }
  void _setInterfaceName(const char* name);  // dispatcher constructors

 private:
  struct Moved;
  // Serving the original reference's host, null when none; looked up again
  // only after the table of transports changed.
  Transport* lookUpTransport(uint64_t generation) const;
  [[gnu::noinline]] void slowRoute(Route& r, uint64_t generation) const;
  Route movedRoute() const;
  // m_moved, read and replaced under a lock the runtime holds across fork().
  std::shared_ptr<const Moved> loadMoved() const;
  void storeMoved(std::shared_ptr<const Moved> moved);
  ObjectReferenceImpl m_ref;
  void* m_obj = nullptr;
  std::string m_interface;
  // The transport last looked up for m_ref's host, valid while the table of
  // transports is unchanged (its generation).
  mutable std::atomic<Transport*> m_transport{nullptr};
  mutable std::atomic<uint64_t> m_transportGeneration{0};
  // Set by a permanent forward: only the newest move is kept.
  std::atomic<bool> m_isMoved{false};
  std::shared_ptr<const Moved> m_moved;
};

class Object {
 public:
  explicit Object(unsigned char isNull = 1);
  Object(const Object& o);  // copies the reference, not the dispatcher
  Object& operator=(const Object&) = delete;
  virtual ~Object();
  virtual void* _deref();
  virtual LoaderClass* _loader();
  virtual void _save();
  virtual Boolean _isRemote();
  virtual Boolean _IT_PING(Environment& env);
  virtual void _release(Environment& env);

  Object* __duplicate(Environment& env);
  Boolean _get_isNull() const { return m_isNull; }
  PPTR* _pptr() const { return m_pptr; }
  void _set_pptr(PPTR* p);  // adopts p; marks the object non-null
  ULong _refCount() const;

  // The object as interface `name` (a pointer to that proxy class, as void*),
  // or null with BAD_PARAM/MINOR_BAD_CAST in env when it has no such interface.
  static void* _castDown(Object* obj, const char* name, Environment& env);

 private:
  friend void release(Object*, Environment&);
  friend struct ObjectAccess;
  PPTR* m_pptr = nullptr;
  std::atomic<ULong> m_refs{1};
  unsigned char m_isNull;
};

void release(Object* obj, Environment& env);
void release(Object* obj);
Boolean is_nil(Object* obj);  // null or a null object
Boolean is_nil(Object* obj, Environment& env);
int _interfaceCmp(const char* a, const char* b, Environment& env);  // 0 when equal

class Context {
 public:
  explicit Context(Context* parent = nullptr) : m_parent(parent) {}
  Context* parent() const { return m_parent; }

 private:
  Context* m_parent;
};

// Proxy factories: one per interface, registered under the interface name
// while it lives. The library's XProxyFactoryClass derive from them.
class ProxyFactory {
 public:
  ProxyFactory(const char* interfaceName, unsigned char flag = 0);
  ProxyFactory(const ProxyFactory& o);
  ProxyFactory& operator=(const ProxyFactory&) { return *this; }
  virtual ~ProxyFactory();
  virtual void* New(const ObjectReferenceImpl* ref, Environment& env);
  virtual void* New(const char* marker, Environment& env);
  virtual void* New2();
  virtual Object* NewObject(const ObjectReferenceImpl* ref, Environment& env);
  virtual Object* NewObject(const char* marker, Environment& env);
  virtual Object* New2Object();
  virtual void* IT_castUp(void* obj, const char* name, Environment& env);
  virtual PPTR* pptr(void* obj);
  virtual void baseInterfaces(_IDL_SEQUENCE_string& list);
  virtual void* bind(const char* marker, const char* host, Environment& env);

  static void add(_IDL_SEQUENCE_string& list, const char* name);
  const char* interfaceName() const { return m_name.c_str(); }

  // The factory registered under name, null when none.
  static ProxyFactory* find(const char* name);
  // Every registered factory, in registration order.
  static std::vector<ProxyFactory*> registered();

 protected:
  ProxyFactory();  // unregistered; only a most-derived ObjectFactoryClass uses it

 private:
  std::string m_name;
  bool m_registered;
};

// End of every base chain: the ORB's CORBA::Object.
class ObjectFactoryClass : public virtual ProxyFactory {
 public:
  explicit ObjectFactoryClass(unsigned char = 0);
  ObjectFactoryClass(const ObjectFactoryClass& o);
  ObjectFactoryClass& operator=(const ObjectFactoryClass&) { return *this; }
  // Answers obj for "CORBA::Object", otherwise null with BAD_PARAM/MINOR_BAD_CAST.
  void* IT_castUp(void* obj, const char* name, Environment& env) override;
  void baseInterfaces(_IDL_SEQUENCE_string& list) override;  // adds "CORBA::Object"
  virtual void Delete(void* obj);
};

class Factory {
 public:
  // A new proxy of interface `name` for the object `marker` at `host`, or null
  // (with an exception in env) when no factory is registered for it.
  static void* New(const char* marker, Environment& env, const Context& ctx, const char* host,
                   const char* name, const char* repoName);
};

typedef const void* ImplHandle;
class IT_implTable {
 public:
  static ImplHandle record(const char* name, const char* repoId);
};

// One per compilation unit, built first and destroyed last in the unit.
class IT_InitOrbix {
 public:
  explicit IT_InitOrbix(const char* unitName);
  ~IT_InitOrbix();

 private:
  const char* m_unit;
};

// References in their wire form (an IOR), for transports and peers.
void IT_writeObjRef(CdrWriter& w, const ObjectReferenceImpl* ref);  // null: a nil reference
bool IT_readObjRef(CdrReader& r, ObjectReferenceImpl& ref, bool& isNil);
// The reference of obj (a nil one for a nil or unbound object), as it is now.
void IT_writeObject(CdrWriter& w, Object* obj);

// References as text: "IOR:" with the hex of the encapsulated IOR, or
// "corbaloc::host:port/key" (also "corbaloc:iiop:1.2@host:port/key"). Null with
// BAD_PARAM in env for a text that is neither.
Object* string_to_object(const char* text, Environment& env);
char* object_to_string(Object* obj, Environment& env);  // "IOR:...", a new string

}  // namespace CORBA
