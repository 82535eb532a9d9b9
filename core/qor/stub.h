// The one invocation protocol every generated operation stub hands its
// arguments to. A stub is a single call of QOR::call with one descriptor per
// argument; the descriptors are small value types resolved at compile time, so
// a call costs no heap allocation of its own.
#pragma once

#include <cstring>

#include "orb/CORBA.h"
#include "qor/arguments.h"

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
// exception with minor code MINOR_RETRY and COMPLETED_NO asks for the second),
// then the ending the operation's shape asks for.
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
    // Only a request that provably did not run is sent again: the runtime
    // asks with MINOR_RETRY and COMPLETED_NO. The same minor code with any
    // other status (a server's own code, say) is the caller's to see.
    const CORBA::SystemException* se = systemExceptionIn<J>(env);
    if (!se || se->minor() != CORBA::MINOR_RETRY || se->completed() != CORBA::COMPLETED_NO) break;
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
// One call: guards, request, at most two tries (a system exception with minor
// code MINOR_RETRY and COMPLETED_NO asks for the second), then the ending the
// operation's shape asks for. self is the proxy's CORBA::Object part.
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
