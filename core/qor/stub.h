// The one invocation protocol every generated operation stub hands its
// arguments to. A stub is a single call of QOR::call with one descriptor per
// argument; the descriptors are small value types resolved at compile time, so
// a call costs no heap allocation of its own.
#pragma once

#include <cstring>
#include <type_traits>

#include "orb/CORBA.h"

namespace QOR {

// Recognises a user exception in env after an exception reply; when it does, it
// rebuilds the exception from the request, stores it in env and answers true.
typedef bool (*UserExcRecogniser)(CORBA::Request& req, CORBA::Environment& env);

struct Op {
  const char* name;  // wire name
  bool oneway = false;
  UserExcRecogniser userException = nullptr;  // set for operations that raise one
};

namespace detail {

struct InArg {
  static constexpr bool isIn = true;
  static constexpr bool isOut = false;
  void decode(CORBA::Request&) const {}
};
struct OutArg {
  static constexpr bool isIn = false;
  static constexpr bool isOut = true;
  void encode(CORBA::Request&) const {}
};

struct InStr : InArg {
  const char* s;
  void encode(CORBA::Request& r) const { r.encodeStringOp(s, 0); }
};
template <class T>
struct InVal : InArg {
  T v;
  void encode(CORBA::Request& r) const { r << v; }
};
template <class E>
struct InEnum : InArg {
  E e;
  void encode(CORBA::Request& r) const {
    const CORBA::ULong u = static_cast<CORBA::ULong>(e);
    r << u;
  }
};
struct InObj : InArg {
  CORBA::Object* o;
  void encode(CORBA::Request& r) const { r << o; }
};
struct InAny : InArg {
  const CORBA::any* a;
  void encode(CORBA::Request& r) const {
    CORBA::typeCode::putAny(r, CORBA::Flags(CORBA::ARG_IN), *a);
  }
};
template <class T>
struct InCoded : InArg {
  const T* v;
  void encode(CORBA::Request& r) const { v->encodeOp(r); }
};

struct OutStr : OutArg {
  char** s;
  void decode(CORBA::Request& r) const { r.decodeStringOp(*s); }
};
template <class T>
struct OutVal : OutArg {
  T* v;
  void decode(CORBA::Request& r) const { r >> *v; }
};
template <class E>
struct OutEnum : OutArg {
  E* e;
  void decode(CORBA::Request& r) const {
    CORBA::ULong u = 0;
    r >> u;
    // Only a value that was read is stored: a reply that broke off earlier
    // must not turn into the first enumerator, which often means success.
    if (!r._failed()) *e = static_cast<E>(u);
  }
};
template <class X>
struct OutObj : OutArg {
  X** x;
  const char* name;
  void decode(CORBA::Request& r) const { *x = static_cast<X*>(r.decodeObjRef(name)); }
};
template <class T>
struct OutNew : OutArg {
  T** p;
  // Stored before decoding: what a failed decode leaves behind is the caller's.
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
  T decode(CORBA::Request& r) const {
    T v = T(0);
    r >> v;
    return v;
  }
};
struct RetStr {
  typedef char* type;
  static constexpr bool isVoid = false;
  static char* failure() { return nullptr; }
  char* decode(CORBA::Request& r) const {
    char* s = nullptr;
    r.decodeStringOp(s);
    return s;
  }
};
template <class E>
struct RetEnum {
  typedef E type;
  static constexpr bool isVoid = false;
  static E failure() { return static_cast<E>(0); }
  E decode(CORBA::Request& r) const {
    CORBA::ULong u = 0;
    r >> u;
    return static_cast<E>(u);
  }
};
template <class X>
struct RetObj {
  typedef X* type;
  static constexpr bool isVoid = false;
  const char* name;
  static X* failure() { return nullptr; }
  X* decode(CORBA::Request& r) const { return static_cast<X*>(r.decodeObjRef(name)); }
};
template <class T>
struct RetNew {
  typedef T* type;
  static constexpr bool isVoid = false;
  static T* failure() { return nullptr; }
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

// An exception reply: the declared user exception is rebuilt by the
// recogniser; a system exception goes to checkEnv.
inline void endWithException(CORBA::Request& req, const Op& op, CORBA::Environment& env) {
  if (!op.userException) {
    if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
    return;
  }
  if (CORBA::UserException::_narrow(env.exception())) {
    op.userException(req, env);
    return;
  }
  if (CORBA::SystemException::_narrow(env.exception()) &&
      req.exceptionKind() == CORBA::SYSTEM_EXCEPTION)
    req.checkEnv(env);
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

// One call: guards, request, at most two tries (a system exception with minor
// code MINOR_RETRY asks for the second), then the ending the operation's shape
// asks for. self is the proxy's CORBA::Object part.
template <class Ret, class... Args>
typename Ret::type call(CORBA::Object& self, const Op& op, CORBA::Environment& callerEnv, Ret ret,
                        Args... args) {
  constexpr bool hasIns = (false || ... || Args::isIn);
  constexpr bool hasOuts = (false || ... || Args::isOut);

  CORBA::EnvExcRaiser raiser;
  CORBA::Environment& env = raiser.registerEnv(&callerEnv);
  if (env) return ret.failure();
  if (self._get_isNull()) {
    env = new CORBA::INV_OBJREF(CORBA::MINOR_NULL_PROXY);
    return ret.failure();
  }

  CORBA::Request req(&self, op.name, env, 1, op.oneway ? 1 : 0);
  for (int tries = 0; tries < 2;) {
    if constexpr (hasIns) {
      if (!req.isException(env)) (args.encode(req), ...);
    }
    req.invoke(CORBA::Flags(op.oneway ? CORBA::INV_NO_RESPONSE : 0), env);
    const CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception());
    if (!se || se->minor() != CORBA::MINOR_RETRY) break;
    // reset clears env so that the next try encodes; after the last try the
    // exception must survive it for the ending to report.
    CORBA::Exception* last = tries == 1 ? se->copy() : nullptr;
    const char* name = req.operation(CORBA::IT_chooseDefaultEnv());
    CORBA::Object* target = req.target(CORBA::IT_chooseDefaultEnv());
    req.reset(target, name, env);
    if (last) env = last;
    ++tries;
  }

  if constexpr (Ret::isVoid) {
    if (op.oneway || (!hasOuts && !op.userException)) {
      if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
      return;
    }
    if (req.isException(env)) {
      detail::endWithException(req, op, env);
      return;
    }
    req.targetProtocol();
    (args.decode(req), ...);
    // A void operation that raises a user exception reports nothing more on
    // a normal reply; it has no outs to check.
    if (op.userException && !hasOuts) return;
    req.checkEnv(env);
    if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
    return;
  } else {
    if (req.isException(env)) {
      detail::endWithException(req, op, env);
      return ret.failure();
    }
    typename Ret::type result;
    if (req.targetProtocol() == 1) {
      result = ret.decode(req);
      (args.decode(req), ...);
    } else {
      (args.decode(req), ...);
      result = ret.decode(req);
    }
    req.checkEnv(env);
    return result;
  }
}

// Recognition of the user exception E whose identifier text is *exIdPtr (the
// interface's constant) or, failing that, literal. On a match E is rebuilt from
// the reply and handed to env, which owns it from then on; when its body does
// not decode, env gets the request's MARSHAL instead.
template <class E>
bool recogniseUserException(CORBA::Request& req, CORBA::Environment& env,
                            const char* const* exIdPtr, const char* literal) {
  const char* id = env.exception_id();
  if (!id) return false;
  const bool byConstant = exIdPtr && *exIdPtr && std::strcmp(id, *exIdPtr) == 0;
  if (!byConstant && std::strcmp(id, literal) != 0) return false;
  E* e = new E();
  CORBA::UserException* asUser = e;
  asUser->decodeOp(req);
  if (req._failed()) {
    // A body that does not decode is no exception of that kind: the caller
    // gets the MARSHAL instead of a half-built one.
    delete e;
    env.exception_free();
    req.checkEnv(env);
    return true;
  }
  env = e;
  return true;
}

}  // namespace QOR
