// Reading the reply to one request from its connection.
#pragma once

#include <memory>

#include "orb/transport/iiop/connection.h"
#include "orb/transport/transport.h"

namespace CORBA {
namespace iiop {

// How one exchange with the server ended.
enum class End { Reply, Forward, Failed };

// A system exception the transport reports, in place of a reply.
End failed(ReplyMessage& reply, const char* name, ULong minor, CompletionStatus c);

// Reads the reply to request id into reply: a normal or exception reply
// (Reply), a location forward (Forward, with where to and whether for good),
// or a system exception the transport reports (Failed: the connection must not
// be used again).
End readReply(Connection& c, ULong id, const Deadline& d, ReplyMessage& reply,
              std::unique_ptr<ObjectReferenceImpl>& forward, bool& permanent);

}  // namespace iiop
}  // namespace CORBA
