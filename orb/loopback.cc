// The loopback transport: scripted in-process peers.
#include <cstring>
#include <string_view>

#include "orb/loopback.h"

namespace CORBA {

namespace {
// "MARSHAL" -> "IDL:omg.org/CORBA/MARSHAL:1.0"; full repository ids stay.
void putSystemRepoId(CdrWriter& w, const char* name) {
  if (!name) name = "UNKNOWN";
  if (std::strncmp(name, "IDL:", 4) == 0) {
    w.putString(name);
    return;
  }
  static const char kPrefix[] = "IDL:omg.org/CORBA/";
  static const char kSuffix[] = ":1.0";
  size_t n = std::strlen(name);
  size_t total = sizeof kPrefix - 1 + n + sizeof kSuffix - 1 + 1;
  w.putULong(static_cast<ULong>(total));
  w.putOctets(kPrefix, sizeof kPrefix - 1);
  w.putOctets(name, n);
  w.putOctets(kSuffix, sizeof kSuffix);  // with the NUL
}
}  // namespace

// ---------------------------------------------------------------- Reply
CdrWriter& LoopbackPeer::Reply::normal() {
  m_msg->status = ReplyMessage::NO_EXCEPTION;
  return m_msg->body;
}

void LoopbackPeer::Reply::systemException(const char* name, ULong minor, CompletionStatus c) {
  m_msg->status = ReplyMessage::SYSTEM_EXCEPTION;
  m_msg->body.clear();
  putSystemRepoId(m_msg->body, name);
  m_msg->body.putULong(minor);
  m_msg->body.putULong(static_cast<ULong>(c));
}

CdrWriter& LoopbackPeer::Reply::userException(const char* repoId) {
  m_msg->status = ReplyMessage::USER_EXCEPTION;
  m_msg->body.clear();
  m_msg->body.putString(repoId);
  return m_msg->body;
}

void LoopbackPeer::Reply::raw(const std::vector<Octet>& bytes) {
  m_msg->status = ReplyMessage::NO_EXCEPTION;
  m_msg->body.clear();
  m_msg->body.putOctets(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- peer
LoopbackPeer::LoopbackPeer(const std::string& host, ULong protocol)
    : m_host(host), m_protocol(protocol) {
  IT_registerTransport(m_host, this);
}

LoopbackPeer::~LoopbackPeer() {
  if (IT_findTransport(m_host) == this) IT_registerTransport(m_host, nullptr);
}

void LoopbackPeer::on(const std::string& operation, Handler h) {
  m_handlers[operation] = std::move(h);
  m_cacheValid = false;
}

void LoopbackPeer::onAny(Handler h) {
  m_default = std::move(h);
  m_cacheValid = false;
}

void LoopbackPeer::failWith(const std::string& operation, const char* name, ULong minor,
                            unsigned times) {
  m_failures[operation] = Failure{name ? name : "UNKNOWN", minor, times, times == 0};
}

bool LoopbackPeer::send(const RequestMessage& req, ReplyMessage& reply) {
  ++m_deliveries;
  const std::string_view op(req.operation ? req.operation : "");
  const Octet* args = req.body ? req.body->data() : nullptr;
  const size_t argSize = req.body ? req.body->size() : 0;

  Call* call = &m_scratch;
  Call recorded;
  if (m_record) {
    m_calls.emplace_back();
    Call& c = m_calls.back();
    c.operation.assign(op);
    if (req.target) c.objectKey = req.target->key;
    c.oneway = req.oneway;
    c.body.assign(args, args + argSize);
    recorded = c;  // handlers may send again and grow m_calls
    call = &recorded;
  } else {
    // Without recording one scratch Call is reused, so that a call allocates
    // nothing, and what did not change since the last call is not rewritten.
    if (call->operation != op) {
      call->operation.assign(op);
      m_cacheValid = false;
    }
    if (!req.target)
      call->objectKey.clear();
    else if (call->objectKey != req.target->key)
      call->objectKey = req.target->key;
    call->oneway = req.oneway;
  }

  reply.status = ReplyMessage::NO_EXCEPTION;
  reply.littleEndian = true;
  reply.body.clear();
  Reply answer;
  answer.m_msg = &reply;

  auto failure = m_failures.empty() ? m_failures.end() : m_failures.find(op);
  if (failure != m_failures.end() && (failure->second.forever || failure->second.remaining > 0)) {
    // A scripted failure stands for the transport's own report, which a
    // oneway caller sees too.
    if (!failure->second.forever) --failure->second.remaining;
    answer.systemException(failure->second.name.c_str(), failure->second.minor);
    return true;
  } else {
    CdrReader in(args, argSize, true);
    const Handler* handler = m_record || !m_cacheValid ? nullptr : m_cachedHandler;
    if (m_record || !m_cacheValid) {
      auto found = m_handlers.find(op);
      handler = found != m_handlers.end() && found->second ? &found->second : nullptr;
      if (!m_record) {
        m_cachedHandler = handler;
        m_cacheValid = true;
      }
    }
    if (handler)
      (*handler)(*call, in, answer);
    else if (m_default)
      m_default(*call, in, answer);
    else
      answer.systemException("BAD_OPERATION", 0);
  }
  if (req.oneway) {
    reply.status = ReplyMessage::NO_EXCEPTION;
    reply.body.clear();  // nobody waits for it
  }
  return true;
}

ObjectReferenceImpl LoopbackPeer::reference(const std::string& interfaceName,
                                            const std::string& key) const {
  std::string id = "IDL:" + interfaceName + ":1.0";
  return ObjectReferenceImpl(id.c_str(), m_host.c_str(), 0, key.c_str());
}

}  // namespace CORBA
