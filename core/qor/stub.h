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
  // From the name's literal, its length is known without a strlen per call.
  template <size_t N>
  constexpr Op(const char (&wireName)[N], bool isOneway = false,
               UserExcRecogniser recogniser = nullptr)
      : name(wireName), length(N - 1), oneway(isOneway), userException(recogniser) {}
  const char* name;  // wire name
  size_t length;     // of name
  bool oneway;
  UserExcRecogniser userException;  // set for operations that raise one
};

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

// An exception reply: the declared user exception is rebuilt by the
// recogniser; a system exception goes to checkEnv.
template <bool J>
inline void endWithException(CORBA::Request& req, const Op& op, CORBA::Environment& env) {
  if (!op.userException) {
    if (exceptionKind<J>(req) == CORBA::SYSTEM_EXCEPTION) checkEnv<J>(req, env);
    return;
  }
  if (userExceptionIn<J>(env)) {
    op.userException(req, env);
    return;
  }
  if (systemExceptionIn<J>(env) && exceptionKind<J>(req) == CORBA::SYSTEM_EXCEPTION)
    checkEnv<J>(req, env);
}

// One call after its guard: guards, request, at most two tries (a system
// exception with minor code MINOR_RETRY asks for the second), then the ending
// the operation's shape asks for.
template <bool J, class Ret, class... Args>
inline typename Ret::type steps(CORBA::EnvExcRaiser& raiser, CORBA::Object& self, const Op& op,
                                CORBA::Environment& callerEnv, Ret ret, Args... args) {
  constexpr bool hasIns = (false || ... || Args::isIn);
  constexpr bool hasOuts = (false || ... || Args::isOut);

  CORBA::Environment& env = raiser.registerEnv(&callerEnv);
  if (envHolds<J>(env)) return ret.failure();
  if (self._get_isNull()) {
    env = new CORBA::INV_OBJREF(CORBA::MINOR_NULL_PROXY);
    return ret.failure();
  }

  CORBA::Request req(&self, op.name, op.length, env, op.oneway ? 1 : 0, J);
  for (int tries = 0; tries < 2;) {
    if constexpr (hasIns) {
      if (!isException<J>(req, env)) (args.template encode<J>(req), ...);
    }
    req.invoke(CORBA::Flags(op.oneway ? CORBA::INV_NO_RESPONSE : 0), env);
    const CORBA::SystemException* se = systemExceptionIn<J>(env);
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
      if (exceptionKind<J>(req) == CORBA::SYSTEM_EXCEPTION) checkEnv<J>(req, env);
      return;
    }
    if (isException<J>(req, env)) {
      endWithException<J>(req, op, env);
      return;
    }
    targetProtocol<J>(req);
    (args.template decode<J>(req), ...);
    // A void operation that raises a user exception reports nothing more on
    // a normal reply; it has no outs to check.
    if (op.userException && !hasOuts) return;
    checkEnv<J>(req, env);
    if (exceptionKind<J>(req) == CORBA::SYSTEM_EXCEPTION) checkEnv<J>(req, env);
    return;
  } else {
    if (isException<J>(req, env)) {
      endWithException<J>(req, op, env);
      return ret.failure();
    }
    typename Ret::type result;
    if (targetProtocol<J>(req) == 1) {
      result = ret.template decode<J>(req);
      (args.template decode<J>(req), ...);
    } else {
      (args.template decode<J>(req), ...);
      result = ret.template decode<J>(req);
    }
    checkEnv<J>(req, env);
    return result;
  }
}

// The journalled twin, kept out of the hot code.
template <class Ret, class... Args>
[[gnu::cold, gnu::noinline]] typename Ret::type journalledSteps(CORBA::EnvExcRaiser& raiser,
                                                               CORBA::Object& self, const Op& op,
                                                               CORBA::Environment& callerEnv,
                                                               Ret ret, Args... args) {
  return steps<true>(raiser, self, op, callerEnv, ret, args...);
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
  CORBA::EnvExcRaiser raiser;
  if (raiser._journalling())
    return detail::journalledSteps(raiser, self, op, callerEnv, ret, args...);
  return detail::steps<false>(raiser, self, op, callerEnv, ret, args...);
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
