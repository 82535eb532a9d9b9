// The table of transports by host name.
#include <map>

#include "orb/internal/runtime.h"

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
}

}  // namespace CORBA
