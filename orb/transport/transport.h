// The transport seam: a request and its reply as a transport sees them, the
// table of transports by host, and the network transport's settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orb/base.h"
#include "orb/objects/objects.h"
#include "orb/wire/wire.h"

namespace CORBA {

// A reply as a transport delivers it.
struct ReplyMessage {
  // Scoped, so that its names do not hide CORBA::NO_EXCEPTION and its neighbours.
  enum class Status : ULong { NO_EXCEPTION = 0, USER_EXCEPTION = 1, SYSTEM_EXCEPTION = 2 };
  Status status = Status::NO_EXCEPTION;
  bool littleEndian = true;
  // With SYSTEM_EXCEPTION: the exception in body is the transport's own
  // failure (IT_systemExceptionReply sets it), not a server's answer. A
  // transport that passes on a server's exception clears it.
  bool ownFailure = false;
  CdrWriter body;  // reply body; reused between calls
  // Where the body starts in `body`: a transport may keep the message's
  // headers before it. A multiple of 8, so that alignment is unchanged.
  size_t offset = 0;
  // Where a permanent location forward moved the target, for its later calls.
  std::unique_ptr<ObjectReferenceImpl> movedTo;
  // A body that is one long octet sequence may come as its length in `body`
  // and its octets received straight into a counted array lent here, which
  // the sequence's decoder takes over without a copy.
  Octet* lent = nullptr;
  ULong lentLength = 0;
  ReplyMessage() = default;
  ReplyMessage(const ReplyMessage&) = delete;
  ReplyMessage& operator=(const ReplyMessage&) = delete;
  ~ReplyMessage() {
    if (lent) _IT_vecFree(lent);
  }
  void dropLent() {
    if (lent) _IT_vecFree(lent);
    lent = nullptr;
    lentLength = 0;
  }
};
// Fills reply with a system exception the transport itself reports, marked
// as its own failure; name is "MARSHAL" or a full repository id.
void IT_systemExceptionReply(ReplyMessage& reply, const char* name, ULong minor,
                             CompletionStatus c);

// When one call must end, in steady-clock nanoseconds: 0 until a transport
// that bounds calls first reads the clock for it, kNone when no call timeout
// was set then. The request keeps it, so every hop and try of the call
// shares it.
struct CallDeadline {
  static constexpr int64_t kNone = INT64_MAX;
  int64_t at = 0;
};

// A request as a transport sees it.
struct RequestMessage {
  const ObjectReferenceImpl* target;
  const char* operation;
  size_t operationLength;  // strlen(operation)
  bool oneway;
  ULong protocol;
  const CdrWriter* body;  // in arguments
  CallDeadline* deadline;  // the call's, null for none
};

// Transports sit behind this interface. The loopback transport is the only one
// built in; more may register under their host names.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual ULong protocol() const = 0;
  // Sends the request and fills every field of reply: for a two-way request
  // its answer, for a oneway one a normal empty reply or the system exception
  // that kept it from going out. Returns false when the request could not be
  // delivered (the runtime raises COMM_FAILURE).
  virtual bool send(const RequestMessage& req, ReplyMessage& reply) = 0;
};
// The transport registered under host, null when none.
Transport* IT_findTransport(const std::string& host);
void IT_registerTransport(const std::string& host, Transport* t);  // t null: withdraw
// The transport serving a reference: the one registered under its host, else
// GIOP over TCP when it names a port; null when none.
Transport* IT_transportFor(const ObjectReferenceImpl& ref);

// Settings of the network transport. The environment variables
// QOR_CALL_TIMEOUT_MS, QOR_CONNECT_TIMEOUT_MS and QOR_IDLE_CONNECTION_TIMEOUT_MS
// give the starting values.
void IT_setCallTimeout(ULong ms);  // 0: wait for a reply as long as it takes (the default)
void IT_setConnectTimeout(ULong ms);  // 0: the default (5000)
void IT_setMaxMessageSize(ULong bytes);  // 0: the default (64 MiB)
// A pooled connection idle longer than this is closed (default 120000; 0 keeps them).
void IT_setIdleConnectionTimeout(ULong ms);
ULong IT_callTimeout();
ULong IT_connectTimeout();
ULong IT_maxMessageSize();
ULong IT_idleConnectionTimeout();

}  // namespace CORBA
