// How each kind of argument and result travels in a stub call: small value
// descriptors resolved at compile time, and the runtime steps they take, in a
// journalled and a quiet form.
#pragma once

#include <cstring>
#include <type_traits>

#include "orb/CORBA.h"

namespace QOR {
namespace detail {

// The runtime steps of one call. A call looks at the call journal once, when
// its EnvExcRaiser is built; a journalled call (J) then takes the runtime's
// journalling entry points, any other call their quiet twins.
template <bool J>
inline bool envHolds(const CORBA::Environment& env) {
  if constexpr (J) return static_cast<int>(env) != 0;
  else return env._held() != nullptr;
}
template <bool J>
inline const CORBA::SystemException* systemExceptionIn(const CORBA::Environment& env) {
  if constexpr (J) return CORBA::SystemException::_narrow(env.exception());
  else return CORBA::SystemException::_of(env._held());
}
template <bool J>
inline CORBA::UserException* userExceptionIn(const CORBA::Environment& env) {
  if constexpr (J) return CORBA::UserException::_narrow(env.exception());
  else return CORBA::UserException::_of(env._held());
}
template <bool J>
inline bool isException(CORBA::Request& r, CORBA::Environment& env) {
  if constexpr (J) return r.isException(env);
  else return r._isException(env);
}
template <bool J>
inline int exceptionKind(const CORBA::Request& r) {
  if constexpr (J) return r.exceptionKind();
  else return r._exceptionKind();
}
template <bool J>
inline CORBA::ULong targetProtocol(const CORBA::Request& r) {
  if constexpr (J) return r.targetProtocol();
  else return r._targetProtocol();
}
template <bool J>
inline void checkEnv(CORBA::Request& r, CORBA::Environment& env) {
  if constexpr (J) r.checkEnv(env);
  else r._checkEnv(env);
}
template <bool J, class T>
inline void put(CORBA::Request& r, const T& v) {
  if constexpr (J) r << v;
  else r._put(v);
}
template <bool J, class T>
inline void get(CORBA::Request& r, T& v) {
  if constexpr (J) r >> v;
  else r._get(v);
}
template <bool J>
inline void putString(CORBA::Request& r, const char* s) {
  if constexpr (J) r.encodeStringOp(s, 0);
  else r._encodeString(s, 0);
}
template <bool J>
inline void getString(CORBA::Request& r, char*& s) {
  if constexpr (J) r.decodeStringOp(s);
  else r._decodeString(s);
}
template <bool J>
inline void* getObjRef(CORBA::Request& r, const char* name) {
  if constexpr (J) return r.decodeObjRef(name);
  else return r._decodeObjRef(name);
}

struct InArg {
  static constexpr bool isIn = true;
  static constexpr bool isOut = false;
  template <bool J>
  void decode(CORBA::Request&) const {}
};
struct OutArg {
  static constexpr bool isIn = false;
  static constexpr bool isOut = true;
  template <bool J>
  void encode(CORBA::Request&) const {}
};

struct InStr : InArg {
  const char* s;
  template <bool J>
  void encode(CORBA::Request& r) const { putString<J>(r, s); }
};
template <class T>
struct InVal : InArg {
  T v;
  template <bool J>
  void encode(CORBA::Request& r) const { put<J>(r, v); }
};
template <class E>
struct InEnum : InArg {
  E e;
  template <bool J>
  void encode(CORBA::Request& r) const {
    const CORBA::ULong u = static_cast<CORBA::ULong>(e);
    put<J>(r, u);
  }
};
struct InObj : InArg {
  CORBA::Object* o;
  template <bool J>
  void encode(CORBA::Request& r) const { put<J>(r, o); }
};
struct InAny : InArg {
  const CORBA::any* a;
  template <bool J>
  void encode(CORBA::Request& r) const {
    CORBA::typeCode::putAny(r, CORBA::Flags(CORBA::ARG_IN), *a);
  }
};
template <class T>
struct InCoded : InArg {
  const T* v;
  template <bool J>
  void encode(CORBA::Request& r) const { v->encodeOp(r); }
};

struct OutStr : OutArg {
  char** s;
  template <bool J>
  void decode(CORBA::Request& r) const { getString<J>(r, *s); }
};
template <class T>
struct OutVal : OutArg {
  T* v;
  template <bool J>
  void decode(CORBA::Request& r) const { get<J>(r, *v); }
};
template <class E>
struct OutEnum : OutArg {
  E* e;
  template <bool J>
  void decode(CORBA::Request& r) const {
    CORBA::ULong u = 0;
    get<J>(r, u);
    // Only a value that was read is stored: a reply that broke off earlier
    // must not turn into the first enumerator, which often means success.
    if (!r._failed()) *e = static_cast<E>(u);
  }
};
template <class X>
struct OutObj : OutArg {
  X** x;
  const char* name;
  template <bool J>
  void decode(CORBA::Request& r) const { *x = static_cast<X*>(getObjRef<J>(r, name)); }
};
template <class T>
struct OutNew : OutArg {
  T** p;
  // Stored before decoding: what a failed decode leaves behind is the caller's.
  template <bool J>
  void decode(CORBA::Request& r) const {
    *p = new T;
    (*p)->decodeOp(r);
  }
};

struct RetVoid {
  typedef void type;
  static constexpr bool isVoid = true;
  static void failure() {}
};
template <class T>
struct RetVal {
  typedef T type;
  static constexpr bool isVoid = false;
  static T failure() { return T(0); }
  template <bool J>
  T decode(CORBA::Request& r) const {
    T v = T(0);
    get<J>(r, v);
    return v;
  }
};
struct RetStr {
  typedef char* type;
  static constexpr bool isVoid = false;
  static char* failure() { return nullptr; }
  template <bool J>
  char* decode(CORBA::Request& r) const {
    char* s = nullptr;
    getString<J>(r, s);
    return s;
  }
};
template <class E>
struct RetEnum {
  typedef E type;
  static constexpr bool isVoid = false;
  static E failure() { return static_cast<E>(0); }
  template <bool J>
  E decode(CORBA::Request& r) const {
    CORBA::ULong u = 0;
    get<J>(r, u);
    return static_cast<E>(u);
  }
};
template <class X>
struct RetObj {
  typedef X* type;
  static constexpr bool isVoid = false;
  const char* name;
  static X* failure() { return nullptr; }
  template <bool J>
  X* decode(CORBA::Request& r) const { return static_cast<X*>(getObjRef<J>(r, name)); }
};
template <class T>
struct RetNew {
  typedef T* type;
  static constexpr bool isVoid = false;
  static T* failure() { return nullptr; }
  template <bool J>
  T* decode(CORBA::Request& r) const {
    T* p = new T;
    p->decodeOp(r);
    return p;
  }
};

template <class X>
inline CORBA::Object* objectPart(X* x) {
  return x ? static_cast<CORBA::Object*>(x) : nullptr;
}
}  // namespace detail

// In arguments, encoded in declaration order on every try.
inline detail::InStr inStr(const char* s) { return detail::InStr{{}, s}; }
template <class T>
detail::InVal<T> inVal(const T& v) {
  static_assert(std::is_arithmetic<T>::value, "inVal takes IDL scalars");
  return detail::InVal<T>{{}, v};
}
template <class E>
detail::InEnum<E> inEnum(E e) {
  static_assert(std::is_enum<E>::value, "inEnum takes enumerations");
  return detail::InEnum<E>{{}, e};
}
template <class X>
detail::InObj inObj(X* x) { return detail::InObj{{}, detail::objectPart(x)}; }
inline detail::InAny inAny(const CORBA::any& a) { return detail::InAny{{}, &a}; }
template <class T>
detail::InCoded<T> inCoded(const T& v) { return detail::InCoded<T>{{}, &v}; }

// Out arguments, decoded after a normal reply in declaration order.
inline detail::OutStr outStr(char*& s) { return detail::OutStr{{}, &s}; }
template <class T>
detail::OutVal<T> outVal(T& v) {
  static_assert(std::is_arithmetic<T>::value, "outVal takes IDL scalars");
  return detail::OutVal<T>{{}, &v};
}
template <class E>
detail::OutEnum<E> outEnum(E& e) {
  static_assert(std::is_enum<E>::value, "outEnum takes enumerations");
  return detail::OutEnum<E>{{}, &e};
}
template <class X>
detail::OutObj<X> outObj(X*& x, const char* name) { return detail::OutObj<X>{{}, &x, name}; }
template <class T>
detail::OutNew<T> outNew(T*& p) { return detail::OutNew<T>{{}, &p}; }

// Results.
inline detail::RetVoid retVoid() { return {}; }
template <class T>
detail::RetVal<T> retVal() {
  static_assert(std::is_arithmetic<T>::value, "retVal takes IDL scalars");
  return {};
}
inline detail::RetStr retStr() { return {}; }
template <class E>
detail::RetEnum<E> retEnum() {
  static_assert(std::is_enum<E>::value, "retEnum takes enumerations");
  return {};
}
template <class X>
detail::RetObj<X> retObj(const char* name) { return detail::RetObj<X>{name}; }
template <class T>
detail::RetNew<T> retNew() { return {}; }

}  // namespace QOR
