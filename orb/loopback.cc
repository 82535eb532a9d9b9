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
namespace {
std::atomic<uint64_t> g_generations{0};

// Each thread's Call for deliveries that are not recorded, rewritten only
// where the request differs from the thread's last one, and the handler found
// for it. A call made from inside a handler gets a Call of its own instead.
struct ThreadScratch {
  LoopbackPeer::Call call;
  uint64_t generation = 0;  // of the peer whose handler is cached; 0: none
  const LoopbackPeer::Handler* handler = nullptr;
  bool busy = false;
};
// Reached through a plain pointer in the static TLS block: one load on the
// hot path, no lazy-init wrapper and no __tls_get_addr call. The owner frees
// it when the thread ends.
__attribute__((tls_model("initial-exec"))) thread_local ThreadScratch* t_scratch = nullptr;
struct ScratchOwner {
  std::unique_ptr<ThreadScratch> scratch;
  ~ScratchOwner() { t_scratch = nullptr; }
};
thread_local ScratchOwner t_scratchOwner;

ThreadScratch& threadScratch() {
  if (ThreadScratch* s = t_scratch) return *s;
  t_scratchOwner.scratch = std::make_unique<ThreadScratch>();
  t_scratch = t_scratchOwner.scratch.get();
  return *t_scratch;
}

struct BusyGuard {
  bool& busy;
  explicit BusyGuard(bool& b) : busy(b) { busy = true; }
  ~BusyGuard() { busy = false; }
};

inline bool sameText(const std::string& s, std::string_view v) {
  return s.size() == v.size() && (v.empty() || std::memcmp(s.data(), v.data(), v.size()) == 0);
}
}  // namespace

LoopbackPeer::LoopbackPeer(const std::string& host, ULong protocol)
    : m_host(host), m_protocol(protocol) {
  m_generation.store(g_generations.fetch_add(1) + 1);
  IT_registerTransport(m_host, this);
}

LoopbackPeer::~LoopbackPeer() {
  if (IT_findTransport(m_host) == this) IT_registerTransport(m_host, nullptr);
}

void LoopbackPeer::changed() {
  m_generation.store(g_generations.fetch_add(1) + 1, std::memory_order_release);
}

void LoopbackPeer::on(const std::string& operation, Handler h) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::unique_ptr<Handler>& slot = m_handlers[operation];
  if (slot) m_retired.push_back(std::move(slot));
  slot = std::make_unique<Handler>(std::move(h));
  changed();
}

void LoopbackPeer::onAny(Handler h) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_default) m_retired.push_back(std::move(m_default));
  m_default = std::make_unique<Handler>(std::move(h));
  changed();
}

void LoopbackPeer::failWith(const std::string& operation, const char* name, ULong minor,
                            unsigned times) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures[operation] = Failure{name ? name : "UNKNOWN", minor, times, times == 0};
  m_hasFailures.store(true, std::memory_order_release);
}

void LoopbackPeer::clearCalls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
}

const LoopbackPeer::Handler* LoopbackPeer::resolve(std::string_view op) const {
  auto found = m_handlers.find(op);
  if (found != m_handlers.end() && *found->second) return found->second.get();
  return m_default && *m_default ? m_default.get() : nullptr;
}

void LoopbackPeer::deliverSlowly(const RequestMessage& req, std::string_view op,
                                 std::string_view key, Reply& answer, bool recording) {
  const Octet* args = req.body ? req.body->data() : nullptr;
  const size_t argSize = req.body ? req.body->size() : 0;
  Call call;
  call.operation.assign(op);
  call.objectKey.assign(key);
  call.oneway = req.oneway;
  const Handler* handler = nullptr;
  std::string failure;
  ULong failureMinor = 0;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (recording) {
      call.body.assign(args, args + argSize);
      m_calls.push_back(call);  // the handler gets its own copy: it may send again
    }
    auto f = m_failures.empty() ? m_failures.end() : m_failures.find(op);
    if (f != m_failures.end() && (f->second.forever || f->second.remaining > 0)) {
      if (!f->second.forever && --f->second.remaining == 0) {
        bool active = false;
        for (const auto& other : m_failures)
          active = active || other.second.forever || other.second.remaining > 0;
        m_hasFailures.store(active, std::memory_order_release);
      }
      failure = f->second.name;
      failureMinor = f->second.minor;
      failed = true;
    } else {
      handler = resolve(op);
    }
  }
  if (failed) {
    // A scripted failure stands for the transport's own report, which a
    // oneway caller sees too.
    answer.systemException(failure.c_str(), failureMinor);
    return;
  }
  CdrReader in(args, argSize, true);
  if (handler)
    (*handler)(call, in, answer);
  else
    answer.systemException("BAD_OPERATION", 0);
  if (req.oneway) {
    answer.m_msg->status = ReplyMessage::NO_EXCEPTION;
    answer.m_msg->body.clear();  // nobody waits for it
  }
}

bool LoopbackPeer::send(const RequestMessage& req, ReplyMessage& reply) {
  m_deliveries.fetch_add(1, std::memory_order_relaxed);
  const std::string_view op(req.operation ? req.operation : "");
  const std::string_view key = req.target ? std::string_view(req.target->key) : std::string_view();

  reply.status = ReplyMessage::NO_EXCEPTION;
  reply.littleEndian = true;
  reply.body.clear();
  Reply answer;
  answer.m_msg = &reply;

  ThreadScratch& t = threadScratch();
  const bool recording = m_record.load(std::memory_order_relaxed);
  if (recording || t.busy || m_hasFailures.load(std::memory_order_acquire)) {
    deliverSlowly(req, op, key, answer, recording);
    return true;
  }

  // Not recorded: the thread's Call, and nothing allocated once it has held
  // the operation and key.
  BusyGuard busy(t.busy);
  Call& call = t.call;
  bool sameOp = sameText(call.operation, op);
  if (!sameOp) call.operation.assign(op);
  if (!sameText(call.objectKey, key)) call.objectKey.assign(key);
  call.oneway = req.oneway;
  if (!sameOp || t.generation != m_generation.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    t.handler = resolve(op);
    t.generation = m_generation.load(std::memory_order_relaxed);
  }
  CdrReader in(req.body ? req.body->data() : nullptr, req.body ? req.body->size() : 0, true);
  if (t.handler)
    (*t.handler)(call, in, answer);
  else
    answer.systemException("BAD_OPERATION", 0);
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
