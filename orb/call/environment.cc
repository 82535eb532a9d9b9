// Environments and the per-call exception raiser.
#include "orb/call/environment.h"

namespace CORBA {

Environment::~Environment() { delete m_exception; }

const char* Environment::exception_id() const { return m_exception ? m_exception->id() : nullptr; }

void Environment::exception_free() {
  delete m_exception;
  m_exception = nullptr;
}

Environment& Environment::operator=(Exception* e) {
  if (e != m_exception) {
    delete m_exception;
    m_exception = e;
  }
  return *this;
}

Environment& IT_chooseDefaultEnv() {
  thread_local Environment env;
  return env;
}

}  // namespace CORBA
