// The transport of one endpoint: a small pool of connections, each carrying
// one call at a time. The calling thread writes its request and reads its own
// reply; nothing is handed to another thread.
#include <pthread.h>
#include <sys/uio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orb/transport/iiop/connection.h"
#include "orb/transport/iiop/giop.h"
#include "orb/transport/iiop/reply.h"
#include "orb/transport/iiop/iiop.h"

namespace CORBA {
namespace iiop {
namespace {

const int kMaxForwards = 8;
const size_t kMaxIdle = 16;
const auto kRecentlyUsed = std::chrono::microseconds(100);

class Endpoint : public Transport {
 public:
  Endpoint(const std::string& host, UShort port) : m_host(host), m_port(port) {}
  ULong protocol() const override { return 1; }
  bool send(const RequestMessage& req, ReplyMessage& reply) override;

  End exchange(const RequestMessage& req, const std::string& key, ReplyMessage& reply,
               std::unique_ptr<ObjectReferenceImpl>& forward, bool& permanent);

  // fork(): the pool is held still across it; the child drops what it
  // inherited without a word on those sockets, which stay the parent's.
  void lockPool() { m_mutex.lock(); }
  void unlockPool() { m_mutex.unlock(); }
  void dropIdle() {
    std::vector<std::unique_ptr<Connection>> idle;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      idle.swap(m_idle);
    }  // closed outside the lock
  }
  void dropPoolInChild() {
    m_idle.clear();  // closes each inherited socket, sends nothing
    m_mutex.unlock();
  }

 private:
  std::unique_ptr<Connection> take(const Deadline& d, bool& reused, ULong& minor);
  void giveBack(std::unique_ptr<Connection> c);

  const std::string m_host;
  const UShort m_port;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Connection>> m_idle;  // the most recently used last
};

// Every endpoint, kept for the process.
struct Endpoints {
  std::mutex mutex;
  std::map<std::pair<std::string, UShort>, std::unique_ptr<Endpoint>> byAddress;
};
Endpoints& endpoints();

void beforeFork() {
  Endpoints& t = endpoints();
  t.mutex.lock();
  for (auto& e : t.byAddress) e.second->lockPool();
}
void afterForkInParent() {
  Endpoints& t = endpoints();
  for (auto& e : t.byAddress) e.second->unlockPool();
  t.mutex.unlock();
}
void afterForkInChild() {
  Endpoints& t = endpoints();
  for (auto& e : t.byAddress) e.second->dropPoolInChild();
  t.mutex.unlock();
}

Endpoints& endpoints() {
  static Endpoints* table = [] {
    auto* t = new Endpoints;  // endpoints live as long as the process
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    return t;
  }();
  return *table;
}

std::unique_ptr<Connection> Endpoint::take(const Deadline& d, bool& reused, ULong& minor) {
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_idle.empty()) break;
      c = std::move(m_idle.back());
      m_idle.pop_back();
    }
    // One the server closed while it was idle is dropped; a fresh one serves.
    // One handed back moments ago is not asked: the question is a system call
    // (5% of a loopback round trip), and a close that recent is taken like one
    // that crosses the request.
    if ((c->idleFor() < kRecentlyUsed && !c->holdsUnread()) || c->idleAndOpen()) {
      reused = true;
      return c;
    }
  }
  reused = false;
  // Connecting takes what is left of the call, at most the connect timeout.
  std::unique_ptr<Connection> c = Connection::open(m_host, m_port, d.sooner(IT_connectTimeout()), minor);
  if (!c && minor == MINOR_CONNECT_TIMEOUT && d.passed()) minor = MINOR_CALL_TIMEOUT;
  return c;
}

void Endpoint::giveBack(std::unique_ptr<Connection> c) {
  if (c->holdsUnread()) return;  // the server sent more than the reply: not reused
  c->markIdle();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_idle.size() < kMaxIdle) m_idle.push_back(std::move(c));
}

End Endpoint::exchange(const RequestMessage& req, const std::string& key, ReplyMessage& reply,
                       std::unique_ptr<ObjectReferenceImpl>& forward, bool& permanent) {
  const Deadline d = Deadline::of(req.deadline);
  // Nothing goes out once the call's time is up.
  if (d.passed()) return failed(reply, "TIMEOUT", MINOR_CALL_TIMEOUT, COMPLETED_NO);
  bool reused = false;
  ULong minor = 0;
  std::unique_ptr<Connection> c = take(d, reused, minor);
  if (!c) {
    if (minor == MINOR_CALL_TIMEOUT) return failed(reply, "TIMEOUT", minor, COMPLETED_NO);
    return failed(reply, "TRANSIENT", minor, COMPLETED_NO);
  }
  if (d.passed()) {
    giveBack(std::move(c));
    return failed(reply, "TIMEOUT", MINOR_CALL_TIMEOUT, COMPLETED_NO);
  }

  const ULong id = c->nextRequestId();
  const size_t bodySize = req.body ? req.body->size() : 0;
  CdrWriter& header = c->header();
  writeRequestHeader(header, id, !req.oneway, key, req.operation ? req.operation : "", bodySize);
  iovec iov[2] = {{const_cast<Octet*>(header.data()), header.size()},
                  {const_cast<Octet*>(bodySize ? req.body->data() : nullptr), bodySize}};
  size_t written = 0;
  Connection::Io io = c->writeAll(iov, 2, d, written);
  if (io != Connection::Io::Ok) {
    // Once a byte went out the server may have the request; before, it cannot.
    // A pooled connection that takes nothing at all was closed before the
    // request: provably not processed, so the stub may send it once more.
    const CompletionStatus sent = written ? COMPLETED_MAYBE : COMPLETED_NO;
    if (io == Connection::Io::Timeout) return failed(reply, "TIMEOUT", MINOR_CALL_TIMEOUT, sent);
    if (reused && written == 0) return failed(reply, "TRANSIENT", MINOR_RETRY, COMPLETED_NO);
    return failed(reply, "COMM_FAILURE", MINOR_SEND, sent);
  }
  if (req.oneway) {
    giveBack(std::move(c));
    return End::Reply;
  }
  End end = readReply(*c, id, d, reply, forward, permanent);
  if (end != End::Failed) giveBack(std::move(c));
  return end;  // a failed connection closes here, so nothing late can reach another call
}

bool Endpoint::send(const RequestMessage& req, ReplyMessage& reply) {
  reply.status = ReplyMessage::NO_EXCEPTION;
  reply.littleEndian = true;
  reply.ownFailure = false;
  reply.body.clear();
  reply.offset = 0;
  reply.dropLent();
  Endpoint* at = this;
  const std::string* key = &req.target->key;
  std::unique_ptr<ObjectReferenceImpl> hop, moved;
  for (int hops = 0;; ++hops) {
    std::unique_ptr<ObjectReferenceImpl> next;
    bool permanent = false;
    if (at->exchange(req, *key, reply, next, permanent) != End::Forward) break;
    if (hops == kMaxForwards) {
      failed(reply, "TRANSIENT", MINOR_FORWARD_LIMIT, COMPLETED_NO);
      break;
    }
    at = dynamic_cast<Endpoint*>(IT_transportFor(*next));
    if (!at) {  // forwarded somewhere this transport cannot reach
      failed(reply, "TRANSIENT", MINOR_CONNECT, COMPLETED_NO);
      break;
    }
    if (permanent) moved = std::make_unique<ObjectReferenceImpl>(*next);
    hop = std::move(next);
    key = &hop->key;
  }
  if (moved && reply.status != ReplyMessage::SYSTEM_EXCEPTION) reply.movedTo = std::move(moved);
  return true;
}

}  // namespace

Transport* endpoint(const std::string& host, UShort port) {
  Endpoints& table = endpoints();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::unique_ptr<Endpoint>& e = table.byAddress[{host, port}];
  if (!e) e = std::make_unique<Endpoint>(host, port);
  return e.get();
}

void dropIdleConnections() {
  Endpoints& table = endpoints();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto& e : table.byAddress) e.second->dropIdle();
}

}  // namespace iiop
}  // namespace CORBA
