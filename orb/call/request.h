// A request: its arguments encoded, sent through the target's transport, and
// its reply decoded. The steps every stub call takes are inline.
#pragma once

#include <cstddef>
#include <cstring>

#include "orb/base.h"
#include "orb/call/environment.h"
#include "orb/call/journal.h"
#include "orb/objects/objects.h"
#include "orb/transport/transport.h"
#include "orb/wire/wire.h"

namespace CORBA {

class Request {
 public:
  Request(Object* target, const char* operation, Environment& env, unsigned char = 1,
          unsigned char oneway = 0);
  // For stubs, which know their operation name's length and have looked at
  // the call journal once already (their EnvExcRaiser's decision is passed on).
  [[gnu::always_inline]] Request(Object* target, const char* operation, size_t operationLength,
                                 Environment& env, unsigned char oneway, bool journal);
  Request();  // an unbound request (dispatchers, tests)
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  [[gnu::always_inline]] ~Request();

  Boolean invoke(const Flags& f, Environment& env);
  Boolean isException(Environment& env);
  int exceptionKind() const;  // exception_type of the environment's exception
  void checkEnv(Environment& env);  // hands a pending runtime exception to env
  ULong targetProtocol() const;
  Object* target(Environment& env) const;
  const char* operation(Environment& env) const;
  void reset(Object* target, const char* operation, Environment& env);

  Request& operator<<(const Long& v);
  Request& operator<<(const ULong& v);
  Request& operator<<(const Short& v);
  Request& operator<<(const UShort& v);
  Request& operator<<(const Float& v);
  Request& operator<<(const Double& v);
  Request& operator<<(const unsigned char& v);
  Request& operator<<(Object* const& obj);
  Request& operator>>(Long& v);
  Request& operator>>(ULong& v);
  Request& operator>>(Short& v);
  Request& operator>>(UShort& v);
  Request& operator>>(Float& v);
  Request& operator>>(Double& v);
  Request& operator>>(unsigned char& v);
  Request& encodeStringOp(const char* s, ULong bound);
  Request& decodeStringOp(char*& s);  // a new string into s
  Request& decodeInOutStrOp(char*& s, ULong bound);  // frees the old text
  void encodeLongArray(const Long* p, ULong n);
  void decodeLongArray(Long* p, ULong n);  // fills the caller's buffer
  void encodeULongArray(const ULong* p, ULong n);
  void decodeULongArray(ULong* p, ULong n);
  void encodeDoubleArray(const Double* p, ULong n);
  void decodeDoubleArray(Double* p, ULong n);
  void encodeOctetArray(const Octet* p, ULong n);
  void decodeOctetArray(Octet* p, ULong n);
  // A counted reference of interface `name` (a pointer to that proxy class, as
  // void*), null for a nil reference. "CORBA::Object" gives a CORBA::Object*.
  void* decodeObjRef(const char* name);
  void makeRuntimeException1(const char* interfaceName);
  void makeRuntimeException4();

  // For codecs: refuses a count of elements the reply cannot hold (MARSHAL on
  // the request) and answers false.
  Boolean _canHold(ULong count, size_t minElemSize);
  Boolean _failed() const;  // a pending runtime exception
  void _fail(SystemException* e);  // adopts e as the pending exception (first one wins)
  CdrWriter& _out() { return m_out; }
  CdrReader& _in() {
    if (m_reply.lent) materialize();
    return m_in;
  }
  // The octets a transport lent for a reply that is one octet sequence, when
  // nothing was read yet; null otherwise (then they are read as usual).
  Octet* _takeLent(ULong& length);
  const CdrWriter& _outArgs() const { return m_out; }

  // The steps above without the call journal, for a stub whose call is not
  // journalled (QOR::call decides once per call which set it uses).
  Boolean _isException(const Environment& env) const {
    return env.m_exception != nullptr || m_pending != nullptr;
  }
  int _exceptionKind() const {
    if (m_env && m_env->m_exception) return m_env->m_exception->_kind();
    return m_pending ? SYSTEM_EXCEPTION : NO_EXCEPTION;
  }
  ULong _targetProtocol() const { return m_protocol; }
  void _checkEnv(Environment& env) {
    if (m_pending) handOver(env);
  }
  void _put(Long v) { m_out.putLong(v); }
  void _put(ULong v) { m_out.putULong(v); }
  void _put(Short v) { m_out.putShort(v); }
  void _put(UShort v) { m_out.putUShort(v); }
  void _put(Float v) { m_out.putFloat(v); }
  void _put(Double v) { m_out.putDouble(v); }
  void _put(unsigned char v) { m_out.putOctet(v); }
  void _put(Object* obj);
  void _get(Long& v) { getScalar(v, &CdrReader::getLong); }
  void _get(ULong& v) { getScalar(v, &CdrReader::getULong); }
  void _get(Short& v) { getScalar(v, &CdrReader::getShort); }
  void _get(UShort& v) { getScalar(v, &CdrReader::getUShort); }
  void _get(Float& v) { getScalar(v, &CdrReader::getFloat); }
  void _get(Double& v) { getScalar(v, &CdrReader::getDouble); }
  void _get(unsigned char& v) { getScalar(v, &CdrReader::getOctet); }
  void _encodeString(const char* s, ULong bound);
  void _decodeString(char*& s);
  void* _decodeObjRef(const char* name);

 private:
  friend struct RequestAccess;
  void bind(Object* target, const char* operation, size_t operationLength);
  void handOver(Environment& env);  // checkEnv with an exception pending
  [[gnu::noinline]] void takeException(Environment& env);  // of an exception reply
  [[gnu::noinline, gnu::cold]] void followMove();  // after a permanent location forward
  [[gnu::noinline]] void afterHeaders();  // a reply whose body does not start the buffer
  // Lent octets appended to the body, so that they read as usual; false when
  // there were none.
  [[gnu::noinline]] bool materialize();
  void failMarshal(ULong minor);
  template <class T>
  void getScalar(T& v, bool (CdrReader::*get)(T&)) {
    if (m_pending) return;
    T t;
    if ((m_in.*get)(t))
      v = t;
    else
      getScalarAgain(v, get);
  }
  // A read that failed: once more if the body was only waiting for lent
  // octets, else the request fails.
  template <class T>
  [[gnu::noinline]] void getScalarAgain(T& v, bool (CdrReader::*get)(T&)) {
    T t;
    if (materialize() && (m_in.*get)(t))
      v = t;
    else
      failMarshal(m_in.minor());
  }
  Object* m_target = nullptr;
  const char* m_operation = "";
  size_t m_operationLength = 0;
  Environment* m_env = nullptr;
  bool m_oneway = false;
  ULong m_protocol = 1;
  // The target's reference and transport, read once per binding.
  PPTR::Route m_route;
  // The call's one deadline, kept across reset: its hops and its second
  // invocation share it.
  CallDeadline m_deadline;
  bool m_journal = false;  // journalled call; unbound requests never are
  CdrWriter m_out;
  ReplyMessage m_reply;
  CdrReader m_in;
  SystemException* m_pending = nullptr;
};

inline Request::Request(Object* target, const char* operation, size_t operationLength,
                        Environment& env, unsigned char oneway, bool journal)
    : m_env(&env), m_oneway(oneway != 0), m_journal(journal) {
  if (journal) IT_journalEntry("Request");
  bind(target, operation, operationLength);
}
inline Request::Request(Object* target, const char* operation, Environment& env, unsigned char,
                        unsigned char oneway)
    : Request(target, operation ? operation : "", operation ? std::strlen(operation) : 0, env,
              oneway, IT_callJournal != nullptr) {}
inline Request::~Request() {
  if (m_journal) IT_journalEntry("~Request");
  if (m_pending) delete m_pending;
}
// The reference and transport are read once per binding, together.
inline void Request::bind(Object* target, const char* operation, size_t operationLength) {
  m_target = target;
  m_operation = operation;
  m_operationLength = operationLength;
  m_protocol = 1;
  if (target && target->_pptr()) {
    target->_pptr()->_route(m_route);
    if (m_route.transport) m_protocol = m_route.transport->protocol();
  } else {
    m_route.ref = nullptr;
    m_route.transport = nullptr;
  }
}
inline Boolean Request::isException(Environment& env) {
  if (m_journal) IT_journalEntry("isException");
  return _isException(env);
}
// A runtime exception still pending on the request counts as a system one, so
// that the short endings hand it to checkEnv.
inline int Request::exceptionKind() const {
  if (m_journal) IT_journalEntry("exceptionKind");
  return _exceptionKind();
}
inline ULong Request::targetProtocol() const {
  if (m_journal) IT_journalEntry("targetProtocol");
  return m_protocol;
}
inline void Request::checkEnv(Environment& env) {
  if (m_journal) IT_journalEntry("checkEnv");
  _checkEnv(env);
}

// Scalar encoding and decoding of requests. Every decoder is a no-op once the
// request has failed; a failed read leaves the destination untouched and the
// request with MARSHAL.
#define QOR_REQUEST_SCALAR(T)                       \
  inline Request& Request::operator<<(const T& v) { \
    if (m_journal) IT_journalEntry("operator<<");   \
    _put(v);                                        \
    return *this;                                   \
  }                                                 \
  inline Request& Request::operator>>(T& v) {       \
    if (m_journal) IT_journalEntry("operator>>");   \
    _get(v);                                        \
    return *this;                                   \
  }
QOR_REQUEST_SCALAR(Long)
QOR_REQUEST_SCALAR(ULong)
QOR_REQUEST_SCALAR(Short)
QOR_REQUEST_SCALAR(UShort)
QOR_REQUEST_SCALAR(Float)
QOR_REQUEST_SCALAR(Double)
QOR_REQUEST_SCALAR(unsigned char)
#undef QOR_REQUEST_SCALAR

}  // namespace CORBA
