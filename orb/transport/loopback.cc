// The loopback transport: scripted in-process peers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orb/process/internal.h"
#include "orb/transport/loopback.h"

namespace CORBA {

// ---------------------------------------------------------------- Reply
void LoopbackPeer::Reply::systemException(const char* name, ULong minor, CompletionStatus c) {
  IT_systemExceptionReply(*m_msg, name, minor, c);
  // A handler answers as the server. Every system exception the peer sends is
  // written here or is its own failure, so send() need not clear the mark.
  m_msg->ownFailure = false;
}

CdrWriter& LoopbackPeer::Reply::userException(const char* repoId) {
  m_msg->status = ReplyMessage::Status::USER_EXCEPTION;
  m_msg->body.clear();
  m_msg->body.putString(repoId);
  return m_msg->body;
}

void LoopbackPeer::Reply::raw(const std::vector<Octet>& bytes) {
  m_msg->status = ReplyMessage::Status::NO_EXCEPTION;
  m_msg->body.clear();
  m_msg->body.putOctets(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- peer
namespace {
std::atomic<uint64_t> g_generations{0};

// Every live peer's own lock, for fork() to hold still. Never destroyed:
// static peers go at exit.
struct LivePeers {
  std::mutex mutex;
  std::vector<std::mutex*> locks;
};
LivePeers& livePeers() {
  static auto* p = new LivePeers;
  return *p;
}
void holdPeers() {
  LivePeers& p = livePeers();
  p.mutex.lock();
  for (std::mutex* m : p.locks) m->lock();
}
void releasePeers() {  // in the parent and in the child alike
  LivePeers& p = livePeers();
  for (auto m = p.locks.rbegin(); m != p.locks.rend(); ++m) (*m)->unlock();
  p.mutex.unlock();
}
const internal::HeldAcrossFork kHeldAcrossFork(internal::ForkRank::LoopbackPeers,
                                               {holdPeers, releasePeers, releasePeers});

struct BusyGuard {
  bool& busy;
  explicit BusyGuard(bool& b) : busy(b) { busy = true; }
  ~BusyGuard() { busy = false; }
};

// Operation names and object keys are short: up to 16 bytes are compared as
// two overlapping words each way, without a call.
template <class W>
inline bool sameWords(const char* a, const char* b, size_t n) {
  W a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(W));
  std::memcpy(&b0, b, sizeof(W));
  std::memcpy(&a1, a + n - sizeof(W), sizeof(W));
  std::memcpy(&b1, b + n - sizeof(W), sizeof(W));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
inline bool sameText(const std::string& s, std::string_view v) {
  const size_t n = v.size();
  if (s.size() != n) return false;
  const char* a = s.data();
  const char* b = v.data();
  if (n >= 8) return n <= 16 ? sameWords<uint64_t>(a, b, n) : std::memcmp(a, b, n) == 0;
  if (n >= 4) return sameWords<uint32_t>(a, b, n);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

// Each thread's Call for deliveries that are not recorded, rewritten only
// where the request differs from the thread's last one, and the handler found
// for it. A call made from inside a handler gets a Call of its own instead.
struct LoopbackPeer::ThreadScratch {
  Call call;
  uint64_t generation = 0;  // of the peer whose handler is cached; 0: none
  const Slot* handler = nullptr;
  bool busy = false;
};

namespace {
// Reached through a plain pointer in the static TLS block: one load on the
// hot path, no lazy-init wrapper and no __tls_get_addr call. The owner frees
// it when the thread ends.
__attribute__((tls_model("initial-exec"))) thread_local void* t_scratch = nullptr;
struct ScratchOwner {
  std::shared_ptr<void> scratch;
  ~ScratchOwner() { t_scratch = nullptr; }
};
thread_local ScratchOwner t_scratchOwner;
}  // namespace

LoopbackPeer::ThreadScratch& LoopbackPeer::threadScratch() {
  if (void* s = t_scratch) return *static_cast<ThreadScratch*>(s);
  auto fresh = std::make_shared<ThreadScratch>();
  t_scratch = fresh.get();
  t_scratchOwner.scratch = std::move(fresh);
  return *static_cast<ThreadScratch*>(t_scratch);
}

LoopbackPeer::Slot::Slot(Handler h) : fn(std::move(h)) {
  typedef void (*Plain)(const Call&, CdrReader&, Reply&);
  if (const Plain* p = fn.target<Plain>()) plain = *p;
}

LoopbackPeer::LoopbackPeer(const std::string& host, ULong protocol)
    : m_host(host), m_protocol(protocol) {
  m_generation.store(g_generations.fetch_add(1) + 1);
  IT_registerTransport(m_host, this);
  try {
    LivePeers& p = livePeers();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.locks.push_back(&m_mutex);
  } catch (...) {
    IT_registerTransport(m_host, nullptr);
    throw;
  }
}

LoopbackPeer::~LoopbackPeer() {
  if (IT_findTransport(m_host) == this) IT_registerTransport(m_host, nullptr);
  LivePeers& p = livePeers();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.locks.erase(std::find(p.locks.begin(), p.locks.end(), &m_mutex));
}

void LoopbackPeer::changed() {
  m_generation.store(g_generations.fetch_add(1) + 1, std::memory_order_release);
}

void LoopbackPeer::on(const std::string& operation, Handler h) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::unique_ptr<Slot>& slot = m_handlers[operation];
  if (slot) m_retired.push_back(std::move(slot));
  slot = std::make_unique<Slot>(std::move(h));
  changed();
}

void LoopbackPeer::onAny(Handler h) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_default) m_retired.push_back(std::move(m_default));
  m_default = std::make_unique<Slot>(std::move(h));
  changed();
}

void LoopbackPeer::failWith(const std::string& operation, const char* name, ULong minor,
                            unsigned times) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures[operation] = Failure{name ? name : "UNKNOWN", minor, times, times == 0};
  m_slow.fetch_or(kFailures, std::memory_order_release);
}

void LoopbackPeer::clearCalls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
}

const LoopbackPeer::Slot* LoopbackPeer::resolve(std::string_view op) const {
  auto found = m_handlers.find(op);
  if (found != m_handlers.end() && found->second->fn) return found->second.get();
  return m_default && m_default->fn ? m_default.get() : nullptr;
}

void LoopbackPeer::deliverSlowly(const RequestMessage& req, std::string_view op,
                                 std::string_view key, Reply& answer, bool recording) {
  const Octet* args = req.body ? req.body->data() : nullptr;
  const size_t argSize = req.body ? req.body->size() : 0;
  Call call;
  call.operation.assign(op);
  call.objectKey.assign(key);
  call.oneway = req.oneway;
  const Slot* handler = nullptr;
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
        if (!active) m_slow.fetch_and(static_cast<unsigned char>(~kFailures), std::memory_order_release);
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
    IT_systemExceptionReply(*answer.m_msg, failure.c_str(), failureMinor, COMPLETED_NO);
    return;
  }
  CdrReader in(args, argSize, true);
  if (handler)
    (*handler)(call, in, answer);
  else
    answer.systemException("BAD_OPERATION", 0);
  if (req.oneway) {
    answer.m_msg->status = ReplyMessage::Status::NO_EXCEPTION;
    answer.m_msg->body.clear();  // nobody waits for it
  }
}

void LoopbackPeer::rewrite(Call& call, const Slot*& handler, uint64_t& generation,
                           std::string_view op, std::string_view key) const {
  if (!sameText(call.operation, op)) {
    call.operation.assign(op);
    generation = 0;
  }
  if (!sameText(call.objectKey, key)) call.objectKey.assign(key);
  if (generation != m_generation.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    handler = resolve(op);
    generation = m_generation.load(std::memory_order_relaxed);
  }
}

bool LoopbackPeer::send(const RequestMessage& req, ReplyMessage& reply) {
  m_deliveries.fetch_add(1, std::memory_order_relaxed);
  const std::string_view op = req.operation ? std::string_view(req.operation, req.operationLength)
                                            : std::string_view();
  const std::string_view key = req.target ? std::string_view(req.target->key) : std::string_view();

  reply.status = ReplyMessage::Status::NO_EXCEPTION;
  reply.littleEndian = true;
  reply.body.clear();
  Reply answer;
  answer.m_msg = &reply;

  ThreadScratch& t = threadScratch();
  const unsigned char slow = m_slow.load(std::memory_order_acquire);
  if (slow || t.busy) {
    deliverSlowly(req, op, key, answer, (slow & kRecording) != 0);
    return true;
  }

  // Not recorded: the thread's Call, and nothing allocated once it has held
  // the operation and key.
  BusyGuard busy(t.busy);
  Call& call = t.call;
  const bool sameOp = sameText(call.operation, op);
  if (!sameOp || !sameText(call.objectKey, key) ||
      t.generation != m_generation.load(std::memory_order_acquire))
    rewrite(call, t.handler, t.generation, op, key);
  call.oneway = req.oneway;
  CdrReader in(req.body ? req.body->data() : nullptr, req.body ? req.body->size() : 0, true);
  if (t.handler)
    (*t.handler)(call, in, answer);
  else
    answer.systemException("BAD_OPERATION", 0);
  if (req.oneway) {
    reply.status = ReplyMessage::Status::NO_EXCEPTION;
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
