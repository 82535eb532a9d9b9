// A two-level proxy family (TBase <- TDerived) built the way generated code
// builds proxies, for the runtime's own tests.
#pragma once

#include <cstring>

#include "orb/CORBA.h"
#include "orb/transport/loopback.h"

namespace orbtest {

class TDispatch : public virtual CORBA::PPTR {
 public:
  TDispatch(const CORBA::ObjectReferenceImpl* ref, void* obj, CORBA::Object* o, const char* name)
      : CORBA::PPTR(ref, obj, o, 1) {
    _setInterfaceName(name);
  }
};

class TBase : public virtual CORBA::Object {
 public:
  TBase() : CORBA::Object(1) {}
  explicit TBase(const CORBA::ObjectReferenceImpl* ref) : CORBA::Object(0) {
    _set_pptr(new TDispatch(ref, this, this, "TBase"));
  }
};

class TDerived : public virtual TBase {
 public:
  explicit TDerived(const CORBA::ObjectReferenceImpl* ref) : CORBA::Object(0) {
    _set_pptr(new TDispatch(ref, this, this, "TDerived"));
  }
};

class TBaseFactory : public virtual CORBA::ObjectFactoryClass {
 public:
  TBaseFactory() : CORBA::ProxyFactory("TBase", 1) {}
  TBaseFactory& operator=(const TBaseFactory&) = delete;
  void* New(const CORBA::ObjectReferenceImpl* ref, CORBA::Environment&) override {
    return new TBase(ref);
  }
  void* IT_castUp(void* obj, const char* name, CORBA::Environment& env) override {
    if (CORBA::_interfaceCmp(name, "TBase", env) == 0) return obj;
    CORBA::Object* o = obj ? static_cast<CORBA::Object*>(static_cast<TBase*>(obj)) : nullptr;
    return CORBA::ObjectFactoryClass::IT_castUp(o, name, env);
  }
  void baseInterfaces(CORBA::_IDL_SEQUENCE_string& l) override {
    add(l, "TBase");
    CORBA::ObjectFactoryClass::baseInterfaces(l);
  }
  void Delete(void* obj) override { delete static_cast<TBase*>(obj); }
};

class TDerivedFactory : public virtual TBaseFactory {
 public:
  TDerivedFactory() : CORBA::ProxyFactory("TDerived", 1) {}
  TDerivedFactory& operator=(const TDerivedFactory&) = delete;
  void* New(const CORBA::ObjectReferenceImpl* ref, CORBA::Environment&) override {
    return new TDerived(ref);
  }
  void* IT_castUp(void* obj, const char* name, CORBA::Environment& env) override {
    if (CORBA::_interfaceCmp(name, "TDerived", env) == 0) return obj;
    TBase* b = obj ? static_cast<TBase*>(static_cast<TDerived*>(obj)) : nullptr;
    return TBaseFactory::IT_castUp(b, name, env);
  }
  void baseInterfaces(CORBA::_IDL_SEQUENCE_string& l) override {
    add(l, "TDerived");
    TBaseFactory::baseInterfaces(l);
  }
  void Delete(void* obj) override { delete static_cast<TDerived*>(obj); }
};

inline CORBA::Object* objectOf(TBase* b) { return b; }

// A proxy of interface `name` at peer's host.
inline CORBA::Object* bindTo(const char* host, const char* name, const char* key) {
  CORBA::Environment env;
  CORBA::Context ctx;
  void* p = CORBA::Factory::New(key, env, ctx, host, name, name);
  if (!p) return nullptr;
  if (std::strcmp(name, "TDerived") == 0) return static_cast<TDerived*>(p);
  return static_cast<TBase*>(p);
}

}  // namespace orbtest
