// The table of transports by host name.
#include <atomic>
#include <map>

#include "orb/iiop/iiop.h"
#include "orb/internal/runtime.h"

namespace CORBA {
namespace {
struct TransportTable {
  std::mutex mutex;
  std::atomic<uint64_t> generation{1};  // bumped by every change
  std::map<std::string, Transport*, std::less<>> byHost;
};
TransportTable& transports() {
  static auto* t = new TransportTable;
  return *t;
}
}  // namespace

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
  t.generation.fetch_add(1, std::memory_order_release);
}

Transport* IT_transportFor(const ObjectReferenceImpl& ref) {
  if (Transport* t = IT_findTransport(ref.host)) return t;
  return ref.port != 0 ? iiop::endpoint(ref.host, ref.port) : nullptr;
}

Transport* PPTR::_transport() const {
  const uint64_t now = transports().generation.load(std::memory_order_acquire);
  if (m_transportGeneration.load(std::memory_order_acquire) != now) {
    m_transport.store(IT_transportFor(_reference()), std::memory_order_relaxed);
    m_transportGeneration.store(now, std::memory_order_release);
  }
  return m_transport.load(std::memory_order_relaxed);
}

}  // namespace CORBA
