// Name resolution within a call's time: a host name that resolves slowly
// must not hold a call past its deadline.
#pragma once

#include <netdb.h>

#include <memory>
#include <string>
#include <vector>

#include "orb/transport/iiop/connection.h"

namespace CORBA {
namespace iiop {

// The addresses a host resolved to, in the resolver's order.
class Addresses {
 public:
  explicit Addresses(addrinfo* list);
  ~Addresses();
  Addresses(const Addresses&) = delete;
  Addresses& operator=(const Addresses&) = delete;
  const std::vector<const addrinfo*>& all() const { return m_all; }

 private:
  addrinfo* m_list;
  std::vector<const addrinfo*> m_all;
};

// The addresses of host:port by `by`, or null with minor MINOR_RESOLVE (the
// name does not resolve) or MINOR_CONNECT_TIMEOUT (no answer in time). A
// numeric address is read at once; a name is looked up on a thread of its
// own, one lookup in flight per name however many calls wait for it, and an
// answer that comes after every caller has given up is dropped.
std::shared_ptr<const Addresses> resolve(const std::string& host, UShort port, const Deadline& by,
                                         ULong& minor);

}  // namespace iiop
}  // namespace CORBA
