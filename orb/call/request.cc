// Requests: encoding of the in arguments, the invocation through the
// target's transport, and bounds-checked decoding of the reply.
#include <cstring>
#include <string>
#include <utility>

#include "orb/call/environment.h"
#include "orb/call/internal.h"
#include "orb/call/journal.h"
#include "orb/call/request.h"
#include "orb/objects/internal.h"
#include "orb/objects/objects.h"
#include "orb/transport/transport.h"
#include "orb/wire/wire.h"

namespace CORBA {

namespace internal {
void failMarshal(Request& r, ULong minor) { r._fail(new MARSHAL(minor)); }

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

Request::Request() = default;

Boolean Request::invoke(const Flags& f, Environment& env) {
  if (m_journal) IT_journalEntry("invoke");
  m_in.reset(nullptr, 0, true);
  if (m_pending) return 0;  // the arguments could not be encoded; checkEnv reports why
  if (!m_target || !m_target->_pptr()) {
    env = new INV_OBJREF();
    return 0;
  }
  Transport* t = m_route.transport;
  if (!t) {
    // Bound before its proxy pointer was set, a request has no reference.
    env = m_route.ref ? internal::noTransportFailure(*m_route.ref) : new COMM_FAILURE(MINOR_NO_PEER);
    return 0;
  }
  const bool oneway = m_oneway || (f.value() & INV_NO_RESPONSE) != 0;
  RequestMessage msg{m_route.ref, m_operation, m_operationLength, oneway, m_protocol, &m_out,
                     &m_deadline};
  if (!t->send(msg, m_reply)) {
    env = new COMM_FAILURE(MINOR_NO_PEER);
    return 0;
  }
  if (__builtin_expect(m_reply.movedTo != nullptr, 0)) followMove();
  // A oneway request has no reply; only a failure the transport itself
  // reports (a system exception) comes back.
  if (oneway && m_reply.status != ReplyMessage::Status::SYSTEM_EXCEPTION) return 1;
  m_in.reset(m_reply.body.data(), m_reply.body.size(), m_reply.littleEndian);
  if (m_reply.offset) afterHeaders();
  if (m_reply.status == ReplyMessage::Status::NO_EXCEPTION) return 1;
  takeException(env);
  return 0;
}

// Headers a transport kept before the body are passed over; the reader's
// alignment stays that of the whole message, as GIOP has it. With octets lent,
// the reader is held at the start of the body, failed: the octet sequence's
// decoder takes them, any other read first joins them to the body.
void Request::afterHeaders() {
  m_in.skip(m_reply.offset);
  if (m_reply.lent) m_in.fail(MINOR_TRUNCATED);
}

bool Request::materialize() {
  if (!m_reply.lent) return false;
  CdrWriter& body = m_reply.body;
  std::memcpy(body._extend(m_reply.lentLength), m_reply.lent, m_reply.lentLength);
  m_reply.dropLent();
  m_in.reset(body.data(), body.size(), m_reply.littleEndian);
  m_in.skip(m_reply.offset);
  return true;
}

Octet* Request::_takeLent(ULong& length) {
  if (!m_reply.lent || m_pending) return nullptr;
  const CdrWriter& body = m_reply.body;
  if (m_reply.offset > body.size()) return nullptr;
  CdrReader probe(body.data() + m_reply.offset, body.size() - m_reply.offset, m_reply.littleEndian);
  ULong n = 0;
  if (!probe.getULong(n) || probe.remaining() != 0 || n != m_reply.lentLength) return nullptr;
  Octet* octets = m_reply.lent;
  m_reply.lent = nullptr;
  m_reply.lentLength = 0;
  length = n;
  m_in.reset(body.data(), body.size(), m_reply.littleEndian);
  m_in.skip(body.size());  // everything read
  return octets;
}

// A permanent forward: the target's later calls go where it says.
void Request::followMove() { m_target->_pptr()->_moveTo(std::move(m_reply.movedTo)); }

// An exception reply: the exception it carries goes to env.
void Request::takeException(Environment& env) {
  switch (m_reply.status) {
    case ReplyMessage::Status::NO_EXCEPTION:
      return;
    case ReplyMessage::Status::SYSTEM_EXCEPTION: {
      const char* id;
      ULong len, minor, completed;
      if (!m_in.getStringView(id, len) || !m_in.getULong(minor) || !m_in.getULong(completed)) {
        env = new MARSHAL(m_in.minor(), COMPLETED_MAYBE);
        return;
      }
      SystemException* e = IT_makeSystemException(id, minor, completionOf(completed));
      e->_fromServer(!m_reply.ownFailure);
      env = e;
      return;
    }
    case ReplyMessage::Status::USER_EXCEPTION: {
      const char* id;
      ULong len;
      if (!m_in.getStringView(id, len)) {
        env = new MARSHAL(m_in.minor(), COMPLETED_YES);
        return;
      }
      env = new UserException(identifierOf(id, len).c_str());
      return;
    }
  }
  env = new MARSHAL(MINOR_BAD_TYPECODE, COMPLETED_MAYBE);
}

void Request::handOver(Environment& env) {
  if (env.m_exception)
    delete m_pending;
  else
    env.m_exception = m_pending;
  m_pending = nullptr;
}

Object* Request::target(Environment&) const {
  if (m_journal) IT_journalEntry("target");
  return m_target;
}

const char* Request::operation(Environment&) const {
  if (m_journal) IT_journalEntry("operation");
  return m_operation;
}

void Request::reset(Object* target, const char* operation, Environment& env) {
  if (m_journal) IT_journalEntry("reset");
  m_out.clear();
  m_reply.status = ReplyMessage::Status::NO_EXCEPTION;
  m_reply.ownFailure = false;
  m_reply.body.clear();
  m_reply.offset = 0;  // a binding keeps its transport; one that sets an offset sets it every time
  m_reply.dropLent();
  m_in.reset(nullptr, 0, true);
  delete m_pending;
  m_pending = nullptr;
  env.exception_free();
  bind(target, operation ? operation : "", operation ? std::strlen(operation) : 0);
}

// ---------------------------------------------------------------- encoding
Request& Request::operator<<(Object* const& obj) {
  if (m_journal) IT_journalEntry("operator<<");
  _put(obj);
  return *this;
}

void Request::_put(Object* obj) { IT_writeObject(m_out, obj); }

Request& Request::encodeStringOp(const char* s, ULong bound) {
  if (m_journal) IT_journalEntry("encodeStringOp");
  _encodeString(s, bound);
  return *this;
}

void Request::_encodeString(const char* s, ULong bound) {
  if (bound && s && std::strlen(s) > bound) {
    _fail(new MARSHAL(MINOR_BOUND));
    return;
  }
  m_out.putString(s);
}

void Request::encodeLongArray(const Long* p, ULong n) {
  if (m_journal) IT_journalEntry("encodeLongArray");
  m_out.putLongs(p, n);
}
void Request::encodeULongArray(const ULong* p, ULong n) {
  if (m_journal) IT_journalEntry("encodeULongArray");
  m_out.putULongs(p, n);
}
void Request::encodeDoubleArray(const Double* p, ULong n) {
  if (m_journal) IT_journalEntry("encodeDoubleArray");
  m_out.putDoubles(p, n);
}
void Request::encodeOctetArray(const Octet* p, ULong n) {
  if (m_journal) IT_journalEntry("encodeOctetArray");
  m_out.putOctets(p, n);
}

// ---------------------------------------------------------------- decoding
// Every decoder is a no-op once the request has failed; a failed read leaves
// the destination untouched and the request with MARSHAL.
Request& Request::decodeStringOp(char*& s) {
  if (m_journal) IT_journalEntry("decodeStringOp");
  _decodeString(s);
  return *this;
}

// The text is checked in place (length, bounds, NUL) and copied once.
void Request::_decodeString(char*& s) {
  if (m_pending) return;
  if (m_reply.lent) materialize();
  const char* view;
  ULong len;
  if (!m_in.getStringView(view, len)) {
    failMarshal(m_in.minor());
    return;
  }
  char* copy = string_alloc(len);
  if (!copy) {
    failMarshal(MINOR_NO_MEMORY);
    return;
  }
  const size_t n = size_t(len) + 1;  // with the NUL
  if (n >= 8 && n <= 16) {
    // Most names are short: two overlapping word copies, no call.
    uint64_t head, tail;
    std::memcpy(&head, view, 8);
    std::memcpy(&tail, view + n - 8, 8);
    std::memcpy(copy, &head, 8);
    std::memcpy(copy + n - 8, &tail, 8);
  } else {
    std::memcpy(copy, view, n);
  }
  s = copy;
}

Request& Request::decodeInOutStrOp(char*& s, ULong bound) {
  if (m_journal) IT_journalEntry("decodeInOutStrOp");
  if (m_pending) return *this;
  if (m_reply.lent) materialize();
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
    if (m_journal) IT_journalEntry(#NAME);                                                \
    if (m_pending) return;                                            \
    if (m_reply.lent) materialize();                                  \
    if (!m_in.GET(p, n)) internal::failMarshal(*this, m_in.minor());  \
  }
QOR_DECODE_ARRAY(decodeLongArray, Long, getLongs)
QOR_DECODE_ARRAY(decodeULongArray, ULong, getULongs)
QOR_DECODE_ARRAY(decodeDoubleArray, Double, getDoubles)
QOR_DECODE_ARRAY(decodeOctetArray, Octet, getOctets)
#undef QOR_DECODE_ARRAY

void* Request::decodeObjRef(const char* name) {
  if (m_journal) IT_journalEntry("decodeObjRef");
  return internal::decodeObjRefImpl(*this, name);
}

void* Request::_decodeObjRef(const char* name) { return internal::decodeObjRefImpl(*this, name); }

void Request::makeRuntimeException1(const char* interfaceName) {
  if (m_journal) IT_journalEntry("makeRuntimeException1");
  _fail(new IT_RefusedRequest(interfaceName));
}

void Request::makeRuntimeException4() {
  if (m_journal) IT_journalEntry("makeRuntimeException4");
  _fail(new MARSHAL(MINOR_BOUND));
}

Boolean Request::_canHold(ULong count, size_t minElemSize) {
  if (m_pending) return 0;
  if (m_reply.lent) materialize();
  if (m_in.canHold(count, minElemSize)) return 1;
  internal::failMarshal(*this, m_in.minor());
  return 0;
}

void Request::failMarshal(ULong minor) { internal::failMarshal(*this, minor); }

Boolean Request::_failed() const { return m_pending != nullptr; }

void Request::_fail(SystemException* e) {
  if (!e) return;
  if (m_pending) {
    delete e;
    return;
  }
  // A normal or user exception reply that fails to decode answered a
  // request the server carried out. The reader holds a reply body only after
  // one came.
  const bool answered =
      m_in._cursor() && m_reply.status != ReplyMessage::Status::SYSTEM_EXCEPTION;
  if (answered && e->completed() == COMPLETED_NO) e->completed(COMPLETED_YES);
  m_pending = e;
}

}  // namespace CORBA
