// The operations the reply and call targets answer with fuzzed bytes, each
// with the encoding of one valid reply (made with the library's own encoders)
// for the seed corpus. Every call hands what it gets to a holder, so nothing a
// reply delivers may outlive the call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orb/CORBA.h"
#include "orb/transport/loopback.h"

namespace qorfuzz {

// Where an operation is called: the loopback peer of a protocol, through one
// proxy per interface kept for the process, or a TCP endpoint ("host:port"),
// through proxies bound on first use and released with the target, so that
// what a call changes in its proxy (a permanent forward) ends with it.
class Target {
 public:
  Target(CORBA::ULong protocol) : m_protocol(protocol) {}  // implicit: a protocol names its peer
  explicit Target(const std::string& endpoint) : m_protocol(1), m_endpoint(endpoint) {}  // TCP speaks 1
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  CORBA::ULong protocol() const { return m_protocol; }
  const std::string& endpoint() const { return m_endpoint; }  // empty: a loopback peer
  // The proxy bound under tag, or null; keep hands one over.
  CORBA::Object* find(const void* tag) const;
  void keep(const void* tag, CORBA::Object* proxy) const;

 private:
  CORBA::ULong m_protocol;
  std::string m_endpoint;
  mutable std::vector<std::pair<const void*, CORBA::Object*>> m_bound;
};

struct ReplyOp {
  const char* name;  // what the caller does, for the seed file names
  std::function<void(const Target& at, CORBA::Environment& env)> call;
  // Writes a valid normal reply into r (bound to a peer of the protocol).
  std::function<void(CORBA::Request& r)> encodeReply;
};

// The loopback host name of the peer speaking protocol 1 or 2.
const char* hostFor(CORBA::ULong protocol);

const std::vector<ReplyOp>& replyOps();

}  // namespace qorfuzz
