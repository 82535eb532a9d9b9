// Exceptions, the environment that holds a call's exception, and the guard
// every stub builds first.
#pragma once

#include <string>

#include "orb/base.h"
#include "orb/call/journal.h"

namespace CORBA {

// ---------------------------------------------------------------- exceptions
class Exception {
 public:
  explicit Exception(const char* id);
  Exception(const Exception& o);
  Exception& operator=(const Exception&) = delete;
  virtual ~Exception();
  virtual void insertYourself(Environment* env);  // env adopts a copy
  virtual void _throwit() const;
  virtual const char* _toString() const;  // the identifier
  virtual Exception* copy() const = 0;
  virtual exception_type _kind() const = 0;
  const char* id() const { return m_id; }

 private:
  const char* m_id;  // static text or owned copy
  bool m_ownsId;
};

class SystemException : public Exception {
 public:
  SystemException(const char* id, ULong minor = 0, CompletionStatus c = COMPLETED_NO);
  SystemException(const SystemException& o) = default;
  ULong minor() const { return m_minor; }
  void minor(ULong m) { m_minor = m; }
  CompletionStatus completed() const { return m_completed; }
  void completed(CompletionStatus c) { m_completed = c; }
  Exception* copy() const override;
  void _throwit() const override;
  exception_type _kind() const override { return SYSTEM_EXCEPTION; }
  static SystemException* _narrow(Exception* e);  // null unless a system exception
  // The same without the call journal, for steps that journal themselves.
  static SystemException* _of(Exception* e) {
    return e && e->_kind() == SYSTEM_EXCEPTION ? static_cast<SystemException*>(e) : nullptr;
  }
  // Whether a server sent it: its minor code is then the server's, not one of
  // the runtime's MINOR_* codes. Kept by copies.
  Boolean _fromServer() const { return m_fromServer; }
  void _fromServer(Boolean b) { m_fromServer = b; }

 private:
  ULong m_minor;
  CompletionStatus m_completed;
  Boolean m_fromServer = 0;  // in the padding after m_completed: the size stays
};

// The standard system exceptions: identifier "CORBA::StExcep::<NAME>", on the
// wire "IDL:omg.org/CORBA/<NAME>:1.0".
#define QOR_SYSTEM_EXCEPTION(NAME)                                                      \
  class NAME : public SystemException {                                                 \
   public:                                                                              \
    static const char* const _id;                                                       \
    explicit NAME(ULong minor = 0, CompletionStatus c = COMPLETED_NO)                   \
        : SystemException(_id, minor, c) {}                                             \
    Exception* copy() const override { return new NAME(*this); }                       \
    void _throwit() const override { throw *this; }                                     \
  };
QOR_SYSTEM_EXCEPTION(UNKNOWN)
QOR_SYSTEM_EXCEPTION(BAD_PARAM)
QOR_SYSTEM_EXCEPTION(NO_MEMORY)
QOR_SYSTEM_EXCEPTION(IMP_LIMIT)
QOR_SYSTEM_EXCEPTION(COMM_FAILURE)
QOR_SYSTEM_EXCEPTION(INV_OBJREF)
QOR_SYSTEM_EXCEPTION(NO_PERMISSION)
QOR_SYSTEM_EXCEPTION(INTERNAL)
QOR_SYSTEM_EXCEPTION(MARSHAL)
QOR_SYSTEM_EXCEPTION(INITIALIZE)
QOR_SYSTEM_EXCEPTION(NO_IMPLEMENT)
QOR_SYSTEM_EXCEPTION(BAD_TYPECODE)
QOR_SYSTEM_EXCEPTION(BAD_OPERATION)
QOR_SYSTEM_EXCEPTION(NO_RESOURCES)
QOR_SYSTEM_EXCEPTION(NO_RESPONSE)
QOR_SYSTEM_EXCEPTION(BAD_INV_ORDER)
QOR_SYSTEM_EXCEPTION(TRANSIENT)
QOR_SYSTEM_EXCEPTION(OBJECT_NOT_EXIST)
QOR_SYSTEM_EXCEPTION(TIMEOUT)
#undef QOR_SYSTEM_EXCEPTION

// What a refusing dispatcher leaves on its request (makeRuntimeException1):
// NO_IMPLEMENT with MINOR_REFUSED, naming the interface that refused.
class IT_RefusedRequest : public NO_IMPLEMENT {
 public:
  explicit IT_RefusedRequest(const char* interfaceName);
  const char* interfaceName() const { return m_interface.c_str(); }
  Exception* copy() const override { return new IT_RefusedRequest(*this); }
  void _throwit() const override { throw *this; }

 private:
  std::string m_interface;
};

// Builds the system exception named by a wire repository id
// ("IDL:omg.org/CORBA/MARSHAL:1.0") or an identifier ("CORBA::StExcep::MARSHAL");
// an unknown name gives a SystemException carrying that text.
SystemException* IT_makeSystemException(const char* name, ULong minor, CompletionStatus c);

class UserException : public Exception {
 public:
  explicit UserException(const char* id);
  UserException(const UserException& o) = default;
  Exception* copy() const override;
  exception_type _kind() const override { return USER_EXCEPTION; }
  virtual void encodeOp(Request&) const {}
  virtual void decodeOp(Request&) {}
  virtual void decodeInOutOp(Request&) {}
  static UserException* _narrow(Exception* e);  // null unless a user exception
  // The same without the call journal, for steps that journal themselves.
  static UserException* _of(Exception* e) {
    return e && e->_kind() == USER_EXCEPTION ? static_cast<UserException*>(e) : nullptr;
  }
};

class Environment {
 public:
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment();
  operator int() const;  // non-zero while an exception is held
  Exception* exception() const;
  const char* exception_id() const;  // null when none
  void exception_free();  // frees and clears the held exception
  Environment& operator=(Exception* e);  // adopts e, frees the old one
  void clear() { exception_free(); }
  // The held exception without the call journal, for steps that journal themselves.
  Exception* _held() const { return m_exception; }

 private:
  friend class Request;
  friend struct EnvAccess;
  Exception* m_exception = nullptr;
};

// Per-call guard of every stub. registerEnv answers the environment the call
// uses: the one given, or the thread's default one for null.
class EnvExcRaiser {
 public:
  EnvExcRaiser() : m_journal(IT_callJournal != nullptr) {
    if (m_journal) IT_journalEntry("EnvExcRaiser");
  }
  ~EnvExcRaiser() {
    if (m_journal) IT_journalEntry("~EnvExcRaiser");
  }
  EnvExcRaiser(const EnvExcRaiser&) = delete;
  EnvExcRaiser& operator=(const EnvExcRaiser&) = delete;
  Environment& registerEnv(Environment* env);
  // Whether this call is journalled (decided once, when the raiser was built).
  bool _journalling() const { return m_journal; }

 private:
  Environment* m_env = nullptr;
  bool m_journal;
};

Environment& IT_chooseDefaultEnv();
inline Environment& EnvExcRaiser::registerEnv(Environment* env) {
  if (m_journal) IT_journalEntry("registerEnv");
  m_env = env ? env : &IT_chooseDefaultEnv();
  return *m_env;
}

// The held exception as one line for people: its identifier, for a system
// exception the minor code (named when the runtime raised it with one of its
// MINOR_* codes, see orb/call/describe.cc) and the completion status, e.g.
// "CORBA::StExcep::MARSHAL, minor 8 (bad IOR), COMPLETED_NO".
// "no exception" when there is none.
std::string IT_describe(const Environment& env);
std::string IT_describe(const Exception* e);

// The per-call queries of every stub, inline: they sit on the hot path.
inline Environment::operator int() const {
  IT_journal("Environment::operator int");
  return m_exception != nullptr;
}
inline Exception* Environment::exception() const {
  IT_journal("Environment::exception");
  return m_exception;
}

}  // namespace CORBA
