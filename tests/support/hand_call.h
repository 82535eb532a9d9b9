// The runtime calls a stub makes for a two-way void operation with one long in
// and one long out, written out by hand: the measure of the kit's own cost.
#pragma once

#include "orb/CORBA.h"

namespace qortest {

inline void handWrittenCall(CORBA::Object& self, const char* operation, CORBA::Long v,
                            CORBA::Long& out, CORBA::Environment& e) {
  CORBA::EnvExcRaiser raiser;
  CORBA::Environment& env = raiser.registerEnv(&e);
  if (env || self._get_isNull()) return;
  CORBA::Request req(&self, operation, env, 1, 0);
  if (!req.isException(env)) req << v;
  req.invoke(CORBA::Flags(0), env);
  CORBA::SystemException::_narrow(env.exception());
  if (req.isException(env)) {
    if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
    return;
  }
  req.targetProtocol();
  req >> out;
  req.checkEnv(env);
  if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
}

}  // namespace qortest
