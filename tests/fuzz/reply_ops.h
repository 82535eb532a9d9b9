// The operations the reply target answers with fuzzed bytes, each with the
// encoding of one valid reply (made with the library's own encoders) for the
// seed corpus. Every call hands what it gets to a holder, so nothing a reply
// delivers may outlive the call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orb/CORBA.h"
#include "orb/transport/loopback.h"

namespace qorfuzz {

struct ReplyOp {
  const char* name;  // what the caller does, for the seed file names
  std::function<void(CORBA::ULong protocol, CORBA::Environment& env)> call;
  // Writes a valid normal reply into r (bound to a peer of the protocol).
  std::function<void(CORBA::Request& r)> encodeReply;
};

// The loopback host name of the peer speaking protocol 1 or 2.
const char* hostFor(CORBA::ULong protocol);

const std::vector<ReplyOp>& replyOps();

}  // namespace qorfuzz
