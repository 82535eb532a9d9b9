// The table of transports by host name, and the system exception replies
// transports make of their own failures.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "orb/objects/objects.h"
#include "orb/process/internal.h"
#include "orb/transport/iiop/iiop.h"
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

// A moved reference with the transport found for it when it moved.
struct PPTR::Moved {
  ObjectReferenceImpl ref;
  Transport* transport;
  uint64_t generation;
};

void PPTR::_moveTo(std::unique_ptr<ObjectReferenceImpl> ref) {
  if (!ref) return;
  const uint64_t generation = IT_transportGeneration.load(std::memory_order_acquire);
  Transport* t = IT_transportFor(*ref);
  auto moved = std::make_shared<const Moved>(Moved{std::move(*ref), t, generation});
  std::atomic_store(&m_moved, std::shared_ptr<const Moved>(std::move(moved)));
  m_isMoved.store(true);
  m_transportGeneration.store(0);  // calls now take the slow road, to the move
}

PPTR::Route PPTR::movedRoute() const {
  std::shared_ptr<const Moved> moved = std::atomic_load(&m_moved);
  if (!moved) return Route{&m_ref, IT_transportFor(m_ref), nullptr};  // assigned meanwhile
  Transport* t = moved->transport;
  if (moved->generation != IT_transportGeneration.load(std::memory_order_acquire))
    t = IT_transportFor(moved->ref);  // rare: the table changed since the move
  const ObjectReferenceImpl* ref = &moved->ref;
  return Route{ref, t, std::move(moved)};
}

void IT_systemExceptionReply(ReplyMessage& reply, const char* name, ULong minor,
                             CompletionStatus c) {
  reply.status = ReplyMessage::SYSTEM_EXCEPTION;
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
