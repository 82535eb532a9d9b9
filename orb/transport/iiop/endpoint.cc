// The transport of one endpoint: a small pool of connections, each carrying
// one call at a time. The calling thread writes its request and reads its own
// reply; nothing is handed to another thread.
#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orb/process/internal.h"
#include "orb/transport/iiop/connection.h"
#include "orb/transport/iiop/giop.h"
#include "orb/transport/iiop/reply.h"
#include "orb/transport/iiop/iiop.h"
#include "orb/transport/internal.h"

namespace CORBA {
namespace iiop {
namespace {

const int kMaxForwards = 8;
const size_t kMaxIdle = 16;
const auto kRecentlyUsed = std::chrono::microseconds(100);
// Endpoints only held (forward targets, moved proxies) are dropped once
// nothing holds them, whenever this many more have gathered.
const size_t kHeldSlack = 64;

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

  // The sweep: the idle connections to look at, then those of them found
  // closed, talked to or idle too long, dropped if still idle.
  // Only `which` (never dereferenced once the pool's lock is let go) and
  // whether each was idle too long already come out.
  void listIdle(std::vector<pollfd>& fds, std::vector<const Connection*>& which,
                std::vector<bool>& stale);
  void drop(const Connection* c);
  bool poolEmpty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.empty();
  }

  bool published = false;  // handed out bare, so kept for the process (the table's lock)

 private:
  std::unique_ptr<Connection> take(const Deadline& d, bool& reused, ULong& minor);
  void giveBack(std::unique_ptr<Connection> c);

  const std::string m_host;
  const UShort m_port;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<Connection>> m_idle;  // the most recently used last
};

// Every endpoint. One handed out bare (a proxy caches it) stays for the
// process; one only held leaves once nothing holds it.
struct Endpoints {
  std::mutex mutex;
  std::map<std::pair<std::string, UShort>, std::shared_ptr<Endpoint>> byAddress;
  size_t held = 0;         // entries not published
  size_t dropAbove = kHeldSlack;  // a sweep of held entries once there are more
};
Endpoints& endpoints();
void sweepIdle();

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
  static Endpoints* table = new Endpoints;  // the table lives as long as the process
  return *table;
}
// With the runtime's other locks, in their order; registered at load, before
// any thread can fork.
const internal::HeldAcrossFork kHeldAcrossFork(internal::ForkRank::Endpoints,
                                               {beforeFork, afterForkInParent, afterForkInChild});

bool idleTooLong(std::chrono::steady_clock::duration idle) {
  const ULong ms = IT_idleConnectionTimeout();
  return ms && idle > std::chrono::milliseconds(ms);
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
    const auto idle = c->idleFor();
    if (idle < kRecentlyUsed && !c->holdsUnread()) {
      reused = true;
      return c;
    }
    if (!idleTooLong(idle) && c->idleAndOpen()) {
      reused = true;
      return c;
    }
  }
  reused = false;
  // Before a socket more, those of servers that are gone are closed.
  sweepIdle();
  // Connecting takes what is left of the call, at most the connect timeout.
  std::unique_ptr<Connection> c = Connection::open(m_host, m_port, d.sooner(IT_connectTimeout()), minor);
  if (!c && minor == MINOR_CONNECT_TIMEOUT && d.passed()) minor = MINOR_CALL_TIMEOUT;
  return c;
}

void Endpoint::listIdle(std::vector<pollfd>& fds, std::vector<const Connection*>& which,
                        std::vector<bool>& stale) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& c : m_idle) {
    fds.push_back(pollfd{c->fd(), POLLIN, 0});
    which.push_back(c.get());
    stale.push_back(idleTooLong(c->idleFor()));
  }
}

void Endpoint::drop(const Connection* c) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_idle.begin(), m_idle.end(),
                         [c](const std::unique_ptr<Connection>& x) { return x.get() == c; });
  if (it != m_idle.end()) m_idle.erase(it);
  if (m_idle.empty()) m_idle.shrink_to_fit();  // an endpoint no longer used costs little
}

// One poll over every idle connection: a server that closed its end, or said
// anything unasked (a CloseConnection), makes its socket readable. Those and
// the ones idle too long close; entries only held that nothing holds go.
void sweepIdle() {
  Endpoints& t = endpoints();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::vector<pollfd> fds;
  std::vector<const Connection*> which;
  std::vector<bool> stale;
  std::vector<Endpoint*> of;
  for (auto& e : t.byAddress) {
    e.second->listIdle(fds, which, stale);
    of.resize(which.size(), e.second.get());
  }
  if (!fds.empty() && poll(fds.data(), fds.size(), 0) >= 0) {
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents || stale[i]) of[i]->drop(which[i]);
  }
  if (t.held <= t.dropAbove) return;
  for (auto it = t.byAddress.begin(); it != t.byAddress.end();) {
    Endpoint& e = *it->second;
    if (!e.published && it->second.use_count() == 1 && e.poolEmpty()) {
      it = t.byAddress.erase(it);
      --t.held;
    } else {
      ++it;
    }
  }
  t.dropAbove = std::max(kHeldSlack, 2 * t.held);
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
  reply.status = ReplyMessage::Status::NO_EXCEPTION;
  reply.littleEndian = true;
  reply.ownFailure = false;
  reply.body.clear();
  reply.offset = 0;
  reply.dropLent();
  Endpoint* at = this;
  const std::string* key = &req.target->key;
  std::unique_ptr<ObjectReferenceImpl> hop, moved;
  std::shared_ptr<Transport> held;  // the endpoint of the hop under way
  for (int hops = 0;; ++hops) {
    std::unique_ptr<ObjectReferenceImpl> next;
    bool permanent = false;
    if (at->exchange(req, *key, reply, next, permanent) != End::Forward) break;
    if (hops == kMaxForwards) {
      failed(reply, "TRANSIENT", MINOR_FORWARD_LIMIT, COMPLETED_NO);
      break;
    }
    held = IT_holdTransport(*next);
    at = dynamic_cast<Endpoint*>(held.get());
    if (!at) {  // forwarded somewhere this transport cannot reach
      failed(reply, "TRANSIENT", MINOR_CONNECT, COMPLETED_NO);
      break;
    }
    if (permanent) moved = std::make_unique<ObjectReferenceImpl>(*next);
    hop = std::move(next);
    key = &hop->key;
  }
  if (moved && reply.status != ReplyMessage::Status::SYSTEM_EXCEPTION)
    reply.movedTo = std::move(moved);
  return true;
}

}  // namespace

namespace {
std::shared_ptr<Endpoint>& entry(Endpoints& table, const std::string& host, UShort port) {
  std::shared_ptr<Endpoint>& e = table.byAddress[{host, port}];
  if (!e) {
    e = std::make_shared<Endpoint>(host, port);
    ++table.held;
  }
  return e;
}
}  // namespace

Transport* endpoint(const std::string& host, UShort port) {
  Endpoints& table = endpoints();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::shared_ptr<Endpoint>& e = entry(table, host, port);
  if (!e->published) {
    e->published = true;
    --table.held;
  }
  return e.get();
}

std::shared_ptr<Transport> hold(const std::string& host, UShort port) {
  Endpoints& table = endpoints();
  std::lock_guard<std::mutex> lock(table.mutex);
  return entry(table, host, port);
}

void dropIdleConnections() {
  Endpoints& table = endpoints();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto& e : table.byAddress) e.second->dropIdle();
}

}  // namespace iiop
}  // namespace CORBA
