// A small interface family written by hand in the form the code generator
// emits: proxies with CORBA::Object as virtual base, refusing dispatchers,
// proxy factories, Traits and one-statement stubs. TBase covers every argument
// and ending shape; TDerived derives from it; TOther is unrelated.
#pragma once

#include "orb/CORBA.h"
#include "qor/interface.h"
#include "qor/stub.h"

enum Color : CORBA::ULong { RED, GREEN, BLUE };

struct Rec {
  CORBA::Long a = 0;
  CORBA::String_mgr s;
  void encodeOp(CORBA::Request& r) const {
    r << a;
    r.encodeStringOp(s, 0);
  }
  void decodeOp(CORBA::Request& r) {
    r >> a;
    char* t = nullptr;
    r.decodeStringOp(t);
    s = t;
  }
};

inline CORBA::typeCode tcTBaseObj{"O#IDL:TBase:1.0~TBase"};
inline CORBA::typeCode tcTDerivedObj{"O#IDL:TDerived:1.0~TDerived"};
inline CORBA::typeCode tcTOtherObj{"O#IDL:TOther:1.0~TOther"};
inline const CORBA::TypeCode_ptr _tc_TBaseRef = &tcTBaseObj;
inline const CORBA::TypeCode_ptr _tc_TDerivedRef = &tcTDerivedObj;
inline const CORBA::TypeCode_ptr _tc_TOtherRef = &tcTOtherObj;

class TBase;
bool TBase_recogniseOops(CORBA::Request& r, CORBA::Environment& e);

class TBase_dispatch : public virtual CORBA::PPTR {
 public:
  TBase_dispatch(const char* m, void* o, CORBA::Object* obj) : CORBA::PPTR(m, o, obj, 1) {
    _setInterfaceName("TBase");
  }
  TBase_dispatch(const CORBA::ObjectReferenceImpl* r, void* o, CORBA::Object* obj)
      : CORBA::PPTR(r, o, obj, 1) {
    _setInterfaceName("TBase");
  }
  ~TBase_dispatch() override {}
  unsigned char dispatch(CORBA::Request& r, unsigned char, void*) override {
    r.makeRuntimeException1("TBase");
    return 0;
  }

 protected:
  TBase_dispatch() {}
};

class TBase : public virtual CORBA::Object {
 public:
  static const char* const ex_Oops;
  class Oops : public CORBA::UserException {
   public:
    static const char* const _ex;
    Oops() : CORBA::UserException(TBase::ex_Oops) {}
    Oops(const Oops& o) : CORBA::UserException(o) { reason = o.reason; }
    CORBA::Exception* copy() const override { return new Oops(*this); }
    void _throwit() const override { throw *this; }
    void encodeOp(CORBA::Request& r) const override { r.encodeStringOp(reason, 0); }
    void decodeOp(CORBA::Request& r) override {
      char* t = nullptr;
      r.decodeStringOp(t);
      reason = t;
    }
    CORBA::String_mgr reason;
  };

  TBase() : CORBA::Object(1) {}
  TBase(const TBase& o) : CORBA::Object(o) {}
  explicit TBase(const char* marker) : CORBA::Object(0) {
    _set_pptr(new TBase_dispatch(marker, this, this));
  }
  explicit TBase(const CORBA::ObjectReferenceImpl* ref) : CORBA::Object(0) {
    _set_pptr(new TBase_dispatch(ref, this, this));
  }
  virtual ~TBase() {}

  static TBase* _bind(const char* m, const char* h, CORBA::Environment& e);
  static TBase* _narrow(CORBA::Object* o, CORBA::Environment& e);
  static TBase* _duplicate(TBase* x, CORBA::Environment& e) { return QOR::duplicate(x, e); }
  static TBase* _nil(CORBA::Environment&) { return nullptr; }

  virtual CORBA::Long getItem(const char* a1, TBase*& a2, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"getItem"}, e, QOR::retVal<CORBA::Long>(), QOR::inStr(a1),
                     QOR::outObj(a2, "TBase"));
  }
  virtual char* getLabel(char*& alt, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"getLabel"}, e, QOR::retStr(), QOR::outStr(alt));
  }
  virtual CORBA::Short scale(CORBA::Long v, CORBA::Double f, CORBA::Long& out, CORBA::Boolean& flag,
                             CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"scale"}, e, QOR::retVal<CORBA::Short>(), QOR::inVal(v),
                     QOR::inVal(f), QOR::outVal(out), QOR::outVal(flag));
  }
  virtual Color pick(Color c, Color& out, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"pick"}, e, QOR::retEnum<Color>(), QOR::inEnum(c),
                     QOR::outEnum(out));
  }
  virtual Rec* getRec(const Rec& in, Rec*& out, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"getRec"}, e, QOR::retNew<Rec>(), QOR::inCoded(in),
                     QOR::outNew(out));
  }
  virtual CORBA::_IDL_SEQUENCE_octet* getBytes(CORBA::Long n, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"getBytes"}, e, QOR::retNew<CORBA::_IDL_SEQUENCE_octet>(),
                     QOR::inVal(n));
  }
  virtual void putAny(const CORBA::any& a, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"putAny"}, e, QOR::retVoid(), QOR::inAny(a));
  }
  virtual CORBA::Object* echoObj(CORBA::Object* o, TBase* t, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"echoObj"}, e, QOR::retObj<CORBA::Object>("CORBA::Object"),
                     QOR::inObj(o), QOR::inObj(t));
  }
  virtual void notify(CORBA::Long v, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"notify", true}, e, QOR::retVoid(), QOR::inVal(v));
  }
  virtual void ping(CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"ping"}, e, QOR::retVoid());
  }
  virtual void getPair(CORBA::Long& a, char*& b, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"getPair"}, e, QOR::retVoid(), QOR::outVal(a), QOR::outStr(b));
  }
  virtual void twice(CORBA::Long v, CORBA::Long& out, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"twice"}, e, QOR::retVoid(), QOR::inVal(v), QOR::outVal(out));
  }
  virtual char* start(const char* name, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"start", false, &TBase_recogniseOops}, e, QOR::retStr(),
                     QOR::inStr(name));
  }
  virtual void interrupt(CORBA::Long id, CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"interrupt", false, &TBase_recogniseOops}, e, QOR::retVoid(),
                     QOR::inVal(id));
  }

 protected:
  TBase* __duplicate(CORBA::Environment& e) {
    CORBA::Object::__duplicate(e);
    return this;
  }
};
inline const char* const TBase::ex_Oops = "TBase::Oops";
inline const char* const TBase::Oops::_ex = TBase::ex_Oops;

inline bool TBase_recogniseOops(CORBA::Request& r, CORBA::Environment& e) {
  return QOR::recogniseUserException<TBase::Oops>(r, e, &TBase::ex_Oops, "TBase::Oops");
}

template <>
struct QOR::Traits<TBase> {
  static const char* name() { return "TBase"; }
  static CORBA::TypeCode_ptr tc() { return _tc_TBaseRef; }
};
inline TBase* TBase::_bind(const char* m, const char* h, CORBA::Environment& e) {
  return QOR::bind<TBase>(m, h, e);
}
inline TBase* TBase::_narrow(CORBA::Object* o, CORBA::Environment& e) {
  return QOR::narrow<TBase>(o, e);
}

class TDerived_dispatch : public virtual TBase_dispatch {
 public:
  TDerived_dispatch(const char* m, void* o, CORBA::Object* obj) : CORBA::PPTR(m, o, obj, 1) {
    _setInterfaceName("TDerived");
  }
  TDerived_dispatch(const CORBA::ObjectReferenceImpl* r, void* o, CORBA::Object* obj)
      : CORBA::PPTR(r, o, obj, 1) {
    _setInterfaceName("TDerived");
  }
  ~TDerived_dispatch() override {}
  unsigned char dispatch(CORBA::Request& r, unsigned char, void*) override {
    r.makeRuntimeException1("TDerived");
    return 0;
  }
};

class TDerived : public virtual TBase {
 public:
  TDerived() : CORBA::Object(1) {}
  explicit TDerived(const char* marker) : CORBA::Object(0) {
    _set_pptr(new TDerived_dispatch(marker, this, this));
  }
  explicit TDerived(const CORBA::ObjectReferenceImpl* ref) : CORBA::Object(0) {
    _set_pptr(new TDerived_dispatch(ref, this, this));
  }
  ~TDerived() override {}
  static TDerived* _narrow(CORBA::Object* o, CORBA::Environment& e);
  virtual CORBA::Long extra(CORBA::Environment& e) {
    return QOR::call(*this, QOR::Op{"extra"}, e, QOR::retVal<CORBA::Long>());
  }
};

template <>
struct QOR::Traits<TDerived> {
  static const char* name() { return "TDerived"; }
  static CORBA::TypeCode_ptr tc() { return _tc_TDerivedRef; }
};
inline TDerived* TDerived::_narrow(CORBA::Object* o, CORBA::Environment& e) {
  return QOR::narrow<TDerived>(o, e);
}

class TOther_dispatch : public virtual CORBA::PPTR {
 public:
  TOther_dispatch(const char* m, void* o, CORBA::Object* obj) : CORBA::PPTR(m, o, obj, 1) {
    _setInterfaceName("TOther");
  }
  TOther_dispatch(const CORBA::ObjectReferenceImpl* r, void* o, CORBA::Object* obj)
      : CORBA::PPTR(r, o, obj, 1) {
    _setInterfaceName("TOther");
  }
  unsigned char dispatch(CORBA::Request& r, unsigned char, void*) override {
    r.makeRuntimeException1("TOther");
    return 0;
  }
};

class TOther : public virtual CORBA::Object {
 public:
  TOther() : CORBA::Object(1) {}
  explicit TOther(const char* marker) : CORBA::Object(0) {
    _set_pptr(new TOther_dispatch(marker, this, this));
  }
  explicit TOther(const CORBA::ObjectReferenceImpl* ref) : CORBA::Object(0) {
    _set_pptr(new TOther_dispatch(ref, this, this));
  }
  virtual ~TOther() {}
};

template <>
struct QOR::Traits<TOther> {
  static const char* name() { return "TOther"; }
  static CORBA::TypeCode_ptr tc() { return _tc_TOtherRef; }
};

// Proxy factories; each overrides every creating member, since the inherited
// ones would convert a derived proxy through the wrong class.
#define TEST_FACTORY_BODY(X)                                                              \
  void* New(const CORBA::ObjectReferenceImpl* ref, CORBA::Environment&) override {        \
    return QOR::newProxy<X>(ref);                                                          \
  }                                                                                        \
  void* New(const char* m, CORBA::Environment&) override { return QOR::newProxy<X>(m); }   \
  void* New2() override { return QOR::newProxy<X>(static_cast<const char*>(nullptr)); }    \
  CORBA::Object* NewObject(const CORBA::ObjectReferenceImpl* ref, CORBA::Environment& e)   \
      override {                                                                           \
    return QOR::getBase<X>(New(ref, e));                                                   \
  }                                                                                        \
  CORBA::Object* NewObject(const char* m, CORBA::Environment& e) override {                \
    return QOR::getBase<X>(New(m, e));                                                     \
  }                                                                                        \
  CORBA::Object* New2Object() override { return QOR::getBase<X>(New2()); }                 \
  CORBA::PPTR* pptr(void* obj) override { return QOR::getBase<X>(obj)->_pptr(); }          \
  void Delete(void* obj) override { delete static_cast<X*>(obj); }

class TBaseProxyFactoryClass : public virtual CORBA::ObjectFactoryClass {
 public:
  explicit TBaseProxyFactoryClass(unsigned char flag = 0)
      : CORBA::ProxyFactory("TBase", flag), CORBA::ObjectFactoryClass(0) {}
  TEST_FACTORY_BODY(TBase)
  TBaseProxyFactoryClass(const TBaseProxyFactoryClass& o)
      : CORBA::ProxyFactory(o), CORBA::ObjectFactoryClass(o) {}
  TBaseProxyFactoryClass& operator=(const TBaseProxyFactoryClass& o) {
    CORBA::ObjectFactoryClass::operator=(o);
    return *this;
  }
  void* IT_castUp(void* obj, const char* name, CORBA::Environment& e) override {
    if (QOR::isNamed<TBase>(name, e)) return obj;
    return CORBA::ObjectFactoryClass::IT_castUp(QOR::getBase<TBase>(obj), name, e);
  }
  void baseInterfaces(CORBA::_IDL_SEQUENCE_string& l) override {
    CORBA::ProxyFactory::add(l, "TBase");
    CORBA::ObjectFactoryClass::baseInterfaces(l);
  }
};

class TDerivedProxyFactoryClass : public virtual TBaseProxyFactoryClass {
 public:
  explicit TDerivedProxyFactoryClass(unsigned char flag = 0)
      : CORBA::ProxyFactory("TDerived", flag), CORBA::ObjectFactoryClass(0),
        TBaseProxyFactoryClass(flag) {}
  TEST_FACTORY_BODY(TDerived)
  TDerivedProxyFactoryClass(const TDerivedProxyFactoryClass& o)
      : CORBA::ProxyFactory(o), CORBA::ObjectFactoryClass(o), TBaseProxyFactoryClass(o) {}
  TDerivedProxyFactoryClass& operator=(const TDerivedProxyFactoryClass& o) {
    CORBA::ObjectFactoryClass::operator=(o);
    return *this;
  }
  void* IT_castUp(void* obj, const char* name, CORBA::Environment& e) override {
    if (QOR::isNamed<TDerived>(name, e)) return obj;
    return TBaseProxyFactoryClass::IT_castUp(QOR::toBase<TDerived, TBase>(obj), name, e);
  }
  void baseInterfaces(CORBA::_IDL_SEQUENCE_string& l) override {
    CORBA::ProxyFactory::add(l, "TDerived");
    TBaseProxyFactoryClass::baseInterfaces(l);
  }
};

class TOtherProxyFactoryClass : public virtual CORBA::ObjectFactoryClass {
 public:
  explicit TOtherProxyFactoryClass(unsigned char flag = 0)
      : CORBA::ProxyFactory("TOther", flag), CORBA::ObjectFactoryClass(0) {}
  TEST_FACTORY_BODY(TOther)
  TOtherProxyFactoryClass(const TOtherProxyFactoryClass& o)
      : CORBA::ProxyFactory(o), CORBA::ObjectFactoryClass(o) {}
  TOtherProxyFactoryClass& operator=(const TOtherProxyFactoryClass& o) {
    CORBA::ObjectFactoryClass::operator=(o);
    return *this;
  }
  void* IT_castUp(void* obj, const char* name, CORBA::Environment& e) override {
    if (QOR::isNamed<TOther>(name, e)) return obj;
    return CORBA::ObjectFactoryClass::IT_castUp(QOR::getBase<TOther>(obj), name, e);
  }
  void baseInterfaces(CORBA::_IDL_SEQUENCE_string& l) override {
    CORBA::ProxyFactory::add(l, "TOther");
    CORBA::ObjectFactoryClass::baseInterfaces(l);
  }
};
#undef TEST_FACTORY_BODY

// The three factories, registered for as long as this object lives.
struct TestFactories {
  TBaseProxyFactoryClass base{1};
  TDerivedProxyFactoryClass derived{1};
  TOtherProxyFactoryClass other{1};
};
