// Lookups in flight, shared by the calls that wait for one name.
#include "orb/transport/iiop/resolver.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "orb/process/internal.h"

namespace CORBA {
namespace iiop {

Addresses::Addresses(addrinfo* list) : m_list(list) {
  for (const addrinfo* a = list; a; a = a->ai_next) m_all.push_back(a);
}

Addresses::~Addresses() {
  if (m_list) freeaddrinfo(m_list);
}

namespace {

// getaddrinfo's answer: the addresses, or null when the name does not resolve.
std::shared_ptr<const Addresses> lookUp(const std::string& host, const std::string& service,
                                        int flags, int& rc) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* found = nullptr;
  rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    if (rc == 0) rc = EAI_NONAME;
    return nullptr;
  }
  return std::make_shared<const Addresses>(found);
}

struct Lookup {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::shared_ptr<const Addresses> addresses;
};

typedef std::pair<std::string, UShort> Name;

struct InFlight {
  std::mutex mutex;
  std::map<Name, std::shared_ptr<Lookup>> byName;
};

InFlight& inFlight() {
  static InFlight* table = new InFlight;  // lookup threads may outlive every static
  return *table;
}

void lockInFlight() { inFlight().mutex.lock(); }
void unlockInFlight() { inFlight().mutex.unlock(); }
// The child has none of the lookup threads: its calls start lookups of their own.
void clearInFlightInChild() {
  InFlight& t = inFlight();
  t.byName.clear();
  t.mutex.unlock();
}
const internal::HeldAcrossFork kHeldAcrossFork(internal::ForkRank::Lookups,
                                               {lockInFlight, unlockInFlight, clearInFlightInChild});

void answer(const std::shared_ptr<Lookup>& l, const Name& name) {
  int rc = 0;
  std::shared_ptr<const Addresses> a = lookUp(name.first, std::to_string(name.second), 0, rc);
  {
    std::lock_guard<std::mutex> lock(l->mutex);
    l->addresses = std::move(a);
    l->done = true;
  }
  l->answered.notify_all();
  InFlight& t = inFlight();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byName.find(name);
  if (it != t.byName.end() && it->second == l) t.byName.erase(it);
}

}  // namespace

std::shared_ptr<const Addresses> resolve(const std::string& host, UShort port, const Deadline& by,
                                         ULong& minor) {
  const std::string service = std::to_string(port);
  int rc = 0;
  // An address written out asks no name server.
  if (std::shared_ptr<const Addresses> a = lookUp(host, service, AI_NUMERICHOST, rc)) return a;
  minor = MINOR_RESOLVE;
  if (rc != EAI_NONAME) return nullptr;
  if (by.passed()) {  // no lookup started for a call that cannot wait for it
    minor = MINOR_CONNECT_TIMEOUT;
    return nullptr;
  }

  const Name name(host, port);
  std::shared_ptr<Lookup> l;
  bool started = true;
  {
    InFlight& t = inFlight();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::shared_ptr<Lookup>& slot = t.byName[name];
    if (!slot) {
      slot = std::make_shared<Lookup>();
      try {
        std::thread(answer, slot, name).detach();
      } catch (const std::system_error&) {
        t.byName.erase(name);
        started = false;
      }
    }
    if (started) l = slot;
  }
  if (!started) {  // no thread to spare: the lookup runs here, unbounded
    std::shared_ptr<const Addresses> a = lookUp(host, service, 0, rc);
    if (a) minor = 0;
    return a;
  }
  std::unique_lock<std::mutex> lock(l->mutex);
  if (by.none()) {
    l->answered.wait(lock, [&] { return l->done; });
  } else if (!l->answered.wait_until(lock, by.at(), [&] { return l->done; })) {
    minor = MINOR_CONNECT_TIMEOUT;
    return nullptr;
  }
  if (l->addresses) minor = 0;
  return l->addresses;
}

}  // namespace iiop
}  // namespace CORBA
