// The table of transports by host name, and the system exception replies
// transports make of their own failures.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "orb/objects/objects.h"
#include "orb/process/internal.h"
#include "orb/transport/iiop/iiop.h"
#include "orb/transport/internal.h"
#include "orb/transport/transport.h"

namespace CORBA {
namespace {
struct TransportTable {
  std::mutex mutex;
  std::map<std::string, Transport*, std::less<>> byHost;
};
TransportTable& transports() {
  static auto* t = new TransportTable;
  return *t;
}
const internal::HeldAcrossFork kHeldAcrossFork(internal::ForkRank::Transports, transports().mutex);

}  // namespace

// Bumped by every change of the table. Constant-initialized, so the per-call
// check in PPTR::_route() reads it without a guard or a call.
std::atomic<uint64_t> IT_transportGeneration{1};

Transport* IT_findTransport(const std::string& host) {
  TransportTable& t = transports();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byHost.find(host);
  return it == t.byHost.end() ? nullptr : it->second;
}

void IT_registerTransport(const std::string& host, Transport* transport) {
  TransportTable& t = transports();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (transport)
    t.byHost[host] = transport;
  else
    t.byHost.erase(host);
  IT_transportGeneration.fetch_add(1, std::memory_order_release);
}

Transport* IT_transportFor(const ObjectReferenceImpl& ref) {
  if (Transport* t = IT_findTransport(ref.host)) return t;
  return ref.port != 0 ? iiop::endpoint(ref.host, ref.port) : nullptr;
}

std::shared_ptr<Transport> IT_holdTransport(const ObjectReferenceImpl& ref) {
  // A registered transport is its registrant's: held by no one here.
  if (Transport* t = IT_findTransport(ref.host)) return std::shared_ptr<Transport>(std::shared_ptr<void>(), t);
  return ref.port != 0 ? iiop::hold(ref.host, ref.port) : nullptr;
}

Transport* PPTR::lookUpTransport(uint64_t generation) const {
  Transport* t = IT_transportFor(m_ref);
  m_transport.store(t, std::memory_order_relaxed);
  m_transportGeneration.store(generation);
  // A move that crossed this lookup must not see its generation made current.
  if (m_isMoved.load()) m_transportGeneration.store(0);
  return t;
}

void PPTR::slowRoute(Route& r, uint64_t generation) const {
  if (m_isMoved.load(std::memory_order_acquire)) {
    r = movedRoute();
    return;
  }
  r.ref = &m_ref;
  r.transport = lookUpTransport(generation);
}

// A moved reference with the transport found for it when it moved, held
// while the move is the proxy's (or a call's under way).
struct PPTR::Moved {
  ObjectReferenceImpl ref;
  std::shared_ptr<Transport> transport;
  uint64_t generation;
};

void PPTR::_moveTo(std::unique_ptr<ObjectReferenceImpl> ref) {
  if (!ref) return;
  const uint64_t generation = IT_transportGeneration.load(std::memory_order_acquire);
  std::shared_ptr<Transport> t = IT_holdTransport(*ref);
  auto moved = std::make_shared<const Moved>(Moved{std::move(*ref), std::move(t), generation});
  storeMoved(std::move(moved));
  m_isMoved.store(true);
  m_transportGeneration.store(0);  // calls now take the slow road, to the move
}

namespace {
// The guards of moved references, one picked by the pointer's address. Not
// the library's shared_ptr atomics: their locks are out of fork()'s reach.
const size_t kMovedLocks = 8;
std::mutex g_movedLocks[kMovedLocks];
std::mutex& movedLock(const void* p) {
  return g_movedLocks[(reinterpret_cast<uintptr_t>(p) >> 6) % kMovedLocks];
}
void lockMoved() {
  for (std::mutex& m : g_movedLocks) m.lock();
}
void unlockMoved() {
  for (std::mutex& m : g_movedLocks) m.unlock();
}
const internal::HeldAcrossFork kMovedAcrossFork(internal::ForkRank::MovedReferences,
                                                {lockMoved, unlockMoved, unlockMoved});
}  // namespace

std::shared_ptr<const PPTR::Moved> PPTR::loadMoved() const {
  std::lock_guard<std::mutex> lock(movedLock(this));
  return m_moved;
}

void PPTR::storeMoved(std::shared_ptr<const Moved> moved) {
  {
    std::lock_guard<std::mutex> lock(movedLock(this));
    m_moved.swap(moved);
  }
  // The move replaced, if this was its last holder, goes outside the lock.
}

PPTR::Route PPTR::movedRoute() const {
  std::shared_ptr<const Moved> moved = loadMoved();
  if (!moved) return Route{&m_ref, IT_transportFor(m_ref), nullptr};  // assigned meanwhile
  Transport* t = moved->transport.get();
  if (moved->generation != IT_transportGeneration.load(std::memory_order_acquire))
    t = IT_transportFor(moved->ref);  // rare: the table changed since the move
  const ObjectReferenceImpl* ref = &moved->ref;
  return Route{ref, t, std::move(moved)};
}

void IT_systemExceptionReply(ReplyMessage& reply, const char* name, ULong minor,
                             CompletionStatus c) {
  reply.status = ReplyMessage::Status::SYSTEM_EXCEPTION;
  reply.littleEndian = true;
  reply.ownFailure = true;
  reply.body.clear();
  reply.offset = 0;
  CdrWriter& w = reply.body;
  if (!name) name = "UNKNOWN";
  if (std::strncmp(name, "IDL:", 4) == 0) {
    w.putString(name);
  } else {  // "MARSHAL" -> "IDL:omg.org/CORBA/MARSHAL:1.0", written in place
    static const char kPrefix[] = "IDL:omg.org/CORBA/";
    static const char kSuffix[] = ":1.0";
    const size_t n = std::strlen(name);
    w.putULong(static_cast<ULong>(sizeof kPrefix - 1 + n + sizeof kSuffix));
    w.putOctets(kPrefix, sizeof kPrefix - 1);
    w.putOctets(name, n);
    w.putOctets(kSuffix, sizeof kSuffix);  // with the NUL
  }
  w.putULong(minor);
  w.putULong(static_cast<ULong>(c));
}

}  // namespace CORBA
