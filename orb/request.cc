// Requests: encoding of the in arguments, the invocation through the
// target's transport, and bounds-checked decoding of the reply.
#include <cstring>

#include "orb/internal/runtime.h"
#include "orb/loopback.h"

namespace CORBA {

namespace internal {
void failMarshal(Request& r, ULong minor) { r._fail(new MARSHAL(minor)); }

void* proxyFor(const ObjectReferenceImpl& ref, const char* name, SystemException*& failure) {
  failure = nullptr;
  if (!name) name = "CORBA::Object";
  const bool wantObject = std::strcmp(name, "CORBA::Object") == 0;
  const std::string typeName = ref.interfaceName();
  ProxyFactory* mostDerived = typeName.empty() ? nullptr : ProxyFactory::find(typeName.c_str());
  Environment local;
  void* result = nullptr;
  bool handled = false;
  if (mostDerived &&
      (wantObject || typeName == name || internal::factoryHasBase(mostDerived, name))) {
    handled = true;
    void* proxy = mostDerived->New(&ref, local);
    if (proxy) {
      result = mostDerived->IT_castUp(proxy, name, local);
      if (!result) {
        if (auto* of = dynamic_cast<ObjectFactoryClass*>(mostDerived)) of->Delete(proxy);
      }
    }
  } else if (ProxyFactory* named = ProxyFactory::find(name)) {
    handled = true;
    result = named->New(&ref, local);
  } else if (wantObject) {
    handled = true;
    Object* obj = new Object(0);
    obj->_set_pptr(new PPTR(&ref, obj, obj, 1));
    result = obj;
  }
  if (!handled) {
    failure = new INV_OBJREF(MINOR_NO_FACTORY);
    return nullptr;
  }
  if (!result) {
    if (Exception* e = EnvAccess::peek(local))
      if (e->_kind() == SYSTEM_EXCEPTION) failure = static_cast<SystemException*>(e->copy());
    if (!failure) failure = new INV_OBJREF(MINOR_NO_FACTORY);
  }
  return result;
}

void* decodeObjRefImpl(Request& r, const char* name) {
  if (r._failed()) return nullptr;
  ObjectReferenceImpl ref;
  bool nil = false;
  if (!IT_readObjRef(r._in(), ref, nil)) {
    failMarshal(r, MINOR_BAD_IOR);
    return nullptr;
  }
  if (nil) return nullptr;
  SystemException* failure = nullptr;
  void* result = proxyFor(ref, name, failure);
  if (failure) r._fail(failure);
  return result;
}
}  // namespace internal

namespace {
CompletionStatus completionOf(ULong c) {
  return c <= COMPLETED_MAYBE ? static_cast<CompletionStatus>(c) : COMPLETED_MAYBE;
}

// "IDL:A/B:1.0" -> "A::B"; other texts stay as they are.
std::string identifierOf(const char* repoId, ULong len) {
  std::string id(repoId, len);
  if (id.compare(0, 4, "IDL:") != 0) return id;
  size_t colon = id.rfind(':');
  if (colon <= 3) return id;
  std::string out;
  for (size_t i = 4; i < colon; ++i) {
    if (id[i] == '/')
      out += "::";
    else
      out += id[i];
  }
  return out;
}
}  // namespace

Request::Request(Object* target, const char* operation, Environment& env, unsigned char,
                 unsigned char oneway)
    : m_env(&env), m_oneway(oneway != 0) {
  IT_journal("Request");
  bind(target, operation);
}

Request::Request() : m_quiet(true) {}

Request::~Request() {
  if (!m_quiet) IT_journal("~Request");
  delete m_pending;
}

void Request::bind(Object* target, const char* operation) {
  m_target = target;
  m_operation = operation ? operation : "";
  m_protocol = 1;
  m_transport = nullptr;
  if (target && target->_pptr()) {
    m_transport = target->_pptr()->_transport();
    if (m_transport) m_protocol = m_transport->protocol();
  }
}

Boolean Request::invoke(const Flags& f, Environment& env) {
  IT_journal("invoke");
  m_reply.status = ReplyMessage::NO_EXCEPTION;
  m_reply.littleEndian = true;
  m_reply.body.clear();
  m_reply.offset = 0;
  m_in.reset(nullptr, 0, true);
  if (m_pending) return 0;  // the arguments could not be encoded; checkEnv reports why
  if (!m_target || !m_target->_pptr()) {
    env = new INV_OBJREF();
    return 0;
  }
  const ObjectReferenceImpl& ref = m_target->_pptr()->_reference();
  Transport* t = m_transport;
  if (!t) {
    env = new COMM_FAILURE(MINOR_NO_PEER);
    return 0;
  }
  const bool oneway = m_oneway || (f.value() & INV_NO_RESPONSE) != 0;
  RequestMessage msg{&ref, m_operation, oneway, m_protocol, &m_out};
  if (!t->send(msg, m_reply)) {
    env = new COMM_FAILURE(MINOR_NO_PEER);
    return 0;
  }
  if (m_reply.movedTo) m_target->_pptr()->_moveTo(std::move(m_reply.movedTo));
  // A oneway request has no reply; only a failure the transport itself
  // reports (a system exception) comes back.
  if (oneway && m_reply.status != ReplyMessage::SYSTEM_EXCEPTION) return 1;
  const size_t offset = m_reply.offset < m_reply.body.size() ? m_reply.offset : m_reply.body.size();
  m_in.reset(m_reply.body.data() + offset, m_reply.body.size() - offset, m_reply.littleEndian);
  switch (m_reply.status) {
    case ReplyMessage::NO_EXCEPTION:
      return 1;
    case ReplyMessage::SYSTEM_EXCEPTION: {
      const char* id;
      ULong len, minor, completed;
      if (!m_in.getStringView(id, len) || !m_in.getULong(minor) || !m_in.getULong(completed)) {
        env = new MARSHAL(m_in.minor(), COMPLETED_MAYBE);
        return 0;
      }
      env = IT_makeSystemException(id, minor, completionOf(completed));
      return 0;
    }
    case ReplyMessage::USER_EXCEPTION: {
      const char* id;
      ULong len;
      if (!m_in.getStringView(id, len)) {
        env = new MARSHAL(m_in.minor(), COMPLETED_MAYBE);
        return 0;
      }
      env = new UserException(identifierOf(id, len).c_str());
      return 0;
    }
  }
  env = new MARSHAL(MINOR_BAD_TYPECODE, COMPLETED_MAYBE);
  return 0;
}

void IT_systemExceptionReply(ReplyMessage& reply, const char* name, ULong minor,
                             CompletionStatus c) {
  reply.status = ReplyMessage::SYSTEM_EXCEPTION;
  reply.body.clear();
  reply.offset = 0;
  const std::string id = std::string("IDL:omg.org/CORBA/") + name + ":1.0";
  reply.body.putString(id.c_str());
  reply.body.putULong(minor);
  reply.body.putULong(static_cast<ULong>(c));
}

void Request::checkEnv(Environment& env) {
  IT_journal("checkEnv");
  if (!m_pending) return;
  if (env.m_exception)
    delete m_pending;
  else
    env.m_exception = m_pending;
  m_pending = nullptr;
}

Object* Request::target(Environment&) const {
  IT_journal("target");
  return m_target;
}

const char* Request::operation(Environment&) const {
  IT_journal("operation");
  return m_operation;
}

void Request::reset(Object* target, const char* operation, Environment& env) {
  IT_journal("reset");
  m_out.clear();
  m_reply.status = ReplyMessage::NO_EXCEPTION;
  m_reply.body.clear();
  m_in.reset(nullptr, 0, true);
  delete m_pending;
  m_pending = nullptr;
  env.exception_free();
  bind(target, operation);
}

// ---------------------------------------------------------------- encoding
#define QOR_ENCODE(T, PUT)                        \
  Request& Request::operator<<(const T& v) {      \
    IT_journal("operator<<");                     \
    m_out.PUT(v);                                 \
    return *this;                                 \
  }
QOR_ENCODE(Long, putLong)
QOR_ENCODE(ULong, putULong)
QOR_ENCODE(Short, putShort)
QOR_ENCODE(UShort, putUShort)
QOR_ENCODE(Float, putFloat)
QOR_ENCODE(Double, putDouble)
QOR_ENCODE(unsigned char, putOctet)
#undef QOR_ENCODE

Request& Request::operator<<(Object* const& obj) {
  IT_journal("operator<<");
  if (is_nil(obj) || !obj->_pptr())
    IT_writeObjRef(m_out, nullptr);
  else
    IT_writeObjRef(m_out, &obj->_pptr()->_reference());
  return *this;
}

Request& Request::encodeStringOp(const char* s, ULong bound) {
  IT_journal("encodeStringOp");
  if (bound && s && std::strlen(s) > bound) {
    _fail(new MARSHAL(MINOR_BOUND));
    return *this;
  }
  m_out.putString(s);
  return *this;
}

void Request::encodeLongArray(const Long* p, ULong n) {
  IT_journal("encodeLongArray");
  m_out.putLongs(p, n);
}
void Request::encodeULongArray(const ULong* p, ULong n) {
  IT_journal("encodeULongArray");
  m_out.putULongs(p, n);
}
void Request::encodeDoubleArray(const Double* p, ULong n) {
  IT_journal("encodeDoubleArray");
  m_out.putDoubles(p, n);
}
void Request::encodeOctetArray(const Octet* p, ULong n) {
  IT_journal("encodeOctetArray");
  m_out.putOctets(p, n);
}

// ---------------------------------------------------------------- decoding
// Every decoder is a no-op once the request has failed; a failed read leaves
// the destination untouched and the request with MARSHAL.
#define QOR_DECODE(T, GET)                         \
  Request& Request::operator>>(T& v) {             \
    IT_journal("operator>>");                      \
    if (m_pending) return *this;                   \
    T t;                                           \
    if (m_in.GET(t))                               \
      v = t;                                       \
    else                                           \
      internal::failMarshal(*this, m_in.minor());  \
    return *this;                                  \
  }
QOR_DECODE(Long, getLong)
QOR_DECODE(ULong, getULong)
QOR_DECODE(Short, getShort)
QOR_DECODE(UShort, getUShort)
QOR_DECODE(Float, getFloat)
QOR_DECODE(Double, getDouble)
QOR_DECODE(unsigned char, getOctet)
#undef QOR_DECODE

Request& Request::decodeStringOp(char*& s) {
  IT_journal("decodeStringOp");
  if (m_pending) return *this;
  char* t;
  if (m_in.getString(t))
    s = t;
  else
    internal::failMarshal(*this, m_in.minor());
  return *this;
}

Request& Request::decodeInOutStrOp(char*& s, ULong bound) {
  IT_journal("decodeInOutStrOp");
  if (m_pending) return *this;
  char* t;
  if (!m_in.getString(t)) {
    internal::failMarshal(*this, m_in.minor());
    return *this;
  }
  if (bound && std::strlen(t) > bound) {
    string_free(t);
    internal::failMarshal(*this, MINOR_BOUND);
    return *this;
  }
  string_free(s);
  s = t;
  return *this;
}

#define QOR_DECODE_ARRAY(NAME, T, GET)                                \
  void Request::NAME(T* p, ULong n) {                                 \
    IT_journal(#NAME);                                                \
    if (m_pending) return;                                            \
    if (!m_in.GET(p, n)) internal::failMarshal(*this, m_in.minor());  \
  }
QOR_DECODE_ARRAY(decodeLongArray, Long, getLongs)
QOR_DECODE_ARRAY(decodeULongArray, ULong, getULongs)
QOR_DECODE_ARRAY(decodeDoubleArray, Double, getDoubles)
QOR_DECODE_ARRAY(decodeOctetArray, Octet, getOctets)
#undef QOR_DECODE_ARRAY

void* Request::decodeObjRef(const char* name) {
  IT_journal("decodeObjRef");
  return internal::decodeObjRefImpl(*this, name);
}

void Request::makeRuntimeException1(const char* interfaceName) {
  IT_journal("makeRuntimeException1");
  _fail(new IT_RefusedRequest(interfaceName));
}

void Request::makeRuntimeException4() {
  IT_journal("makeRuntimeException4");
  _fail(new MARSHAL(MINOR_BOUND));
}

Boolean Request::_canHold(ULong count, size_t minElemSize) {
  if (m_pending) return 0;
  if (m_in.canHold(count, minElemSize)) return 1;
  internal::failMarshal(*this, m_in.minor());
  return 0;
}

Boolean Request::_failed() const { return m_pending != nullptr; }

void Request::_fail(SystemException* e) {
  if (!e) return;
  if (m_pending)
    delete e;
  else
    m_pending = e;
}

}  // namespace CORBA
