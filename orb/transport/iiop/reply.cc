// Reading a reply: the messages of one call, checked as they arrive.
#include "orb/transport/iiop/reply.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "orb/objects/objects.h"
#include "orb/transport/iiop/giop.h"
#include "orb/transport/transport.h"
#include "orb/wire/internal.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace iiop {
namespace {

const size_t kReadStep = 64 * 1024;  // a reply grows its buffer as its bytes arrive

End lost(ReplyMessage& reply, Connection::Io io, CompletionStatus c) {
  return io == Connection::Io::Timeout ? failed(reply, "TIMEOUT", MINOR_CALL_TIMEOUT, c)
                                       : failed(reply, "COMM_FAILURE", MINOR_CONNECTION_LOST, c);
}

// Appends n bytes of the connection to buffer, growing it no faster than the
// bytes arrive, so that a size claimed by a header allocates nothing up front.
Connection::Io readInto(Connection& c, CdrWriter& buffer, size_t n, const Deadline& d) {
  while (n > 0) {
    size_t chunk = std::max({buffer._spare(), buffer.size(), kReadStep});
    if (chunk > n) chunk = n;
    Connection::Io io = c.readExact(buffer._extend(chunk), chunk, d);
    if (io != Connection::Io::Ok) return io;
    n -= chunk;
  }
  return Connection::Io::Ok;
}

// The octets of a reply that is one long octet sequence, received straight
// into the counted array the caller's sequence will own. Offered when the
// first bytes of a normal reply show a length that the rest of the message
// (or, fragmented, of the fragments) is to fill; any other shape gives the
// octets back to the body, so that it reads as it came.
struct Lent {
  static constexpr ULong kMin = 1024;  // below this a copy costs less than the bookkeeping
  // The octets are reserved before they arrive; a length claimed by a few
  // bytes must not reserve much, so longer sequences take the growing path.
  static constexpr ULong kMax = 8u << 20;
  Octet* octets = nullptr;
  ULong length = 0;
  size_t have = 0;
  explicit operator bool() const { return octets != nullptr; }
  ~Lent() {
    if (octets) _IT_vecFree(octets);
  }

  void offer(CdrWriter& buffer, ULong id, const MessageHeader& h, size_t total, ULong maxSize) {
    ReplyHeader early;
    if (!readReplyHeader(buffer.data(), buffer.size(), h.littleEndian(), early) ||
        early.requestId != id || early.status != kNoException ||
        early.bodyOffset + 4 > buffer.size())
      return;
    ULong n = 0;
    CdrReader(buffer.data() + early.bodyOffset, 4, h.littleEndian()).getULong(n);
    const size_t prefix = early.bodyOffset + 4;
    const bool fills = h.moreFragments() ? n <= maxSize : n == total - prefix;
    // A buffer grown by an earlier exchange of the call may hold more of the
    // message than the octets: then they are not the whole body.
    const size_t arrived = buffer.size() - prefix;
    if (n < kMin || n > kMax || !fills || arrived > n) return;
    octets = static_cast<Octet*>(internal::vecAllocRaw(1, n));
    if (!octets) return;
    length = n;
    have = arrived;
    std::memcpy(octets, buffer.data() + prefix, have);
    buffer._truncate(prefix);
  }

  // n more bytes of the message: into the octets while they fit.
  Connection::Io read(Connection& c, CdrWriter& buffer, size_t n, const Deadline& d) {
    if (have + n > length) {
      giveBack(buffer);
      return readInto(c, buffer, n, d);
    }
    Connection::Io io = c.readExact(octets + have, n, d);
    if (io == Connection::Io::Ok) have += n;
    return io;
  }

  void giveBack(CdrWriter& buffer) {
    if (!octets) return;
    std::memcpy(buffer._extend(have), octets, have);
    _IT_vecFree(octets);
    octets = nullptr;
    length = 0;
    have = 0;
  }

  void handTo(ReplyMessage& reply, CdrWriter& buffer) {
    if (!octets) return;
    if (have != length) {  // the message ended short of its length
      giveBack(buffer);
      return;
    }
    reply.lent = octets;
    reply.lentLength = length;
    octets = nullptr;
    have = 0;
  }
};

}  // namespace

End failed(ReplyMessage& reply, const char* name, ULong minor, CompletionStatus c) {
  IT_systemExceptionReply(reply, name, minor, c);
  return End::Failed;
}

// Reads the reply to request id into reply.body (the message header first).
End readReply(Connection& c, ULong id, const Deadline& d, ReplyMessage& reply,
              std::unique_ptr<ObjectReferenceImpl>& forward, bool& permanent) {
  const ULong maxSize = IT_maxMessageSize();
  CdrWriter& buffer = reply.body;
  buffer.clear();
  // The first message with as much as arrives with it: usually the whole reply.
  const size_t room = std::max(buffer._spare(), kHeaderSize);
  size_t got = 0;
  Connection::Io io = c.readSome(buffer._extend(room), kHeaderSize, room, got, d);
  if (io != Connection::Io::Ok) return lost(reply, io, COMPLETED_MAYBE);
  buffer._truncate(got);
  MessageHeader h;
  if (ULong minor = readHeader(buffer.data(), maxSize, h))
    return failed(reply, "MARSHAL", minor, COMPLETED_MAYBE);
  const size_t total = kHeaderSize + h.size;
  if (got > total) {
    c.keep(buffer.data() + total, got - total);
    buffer._truncate(total);
    got = total;
  }
  Lent lent;
  if (h.type == kReply) lent.offer(buffer, id, h, total, maxSize);
  if (got < total) {
    io = lent ? lent.read(c, buffer, total - got, d) : readInto(c, buffer, total - got, d);
    if (io != Connection::Io::Ok) return lost(reply, io, COMPLETED_MAYBE);
  }
  switch (h.type) {
    case kReply:
      break;
    case kCloseConnection:  // the server will not process this request
      return failed(reply, "TRANSIENT", MINOR_RETRY, COMPLETED_NO);
    case kMessageError:
      return failed(reply, "COMM_FAILURE", MINOR_MESSAGE_ERROR, COMPLETED_MAYBE);
    default:
      return failed(reply, "MARSHAL", MINOR_BAD_MESSAGE, COMPLETED_MAYBE);
  }
  ReplyHeader rh;
  if (!readReplyHeader(buffer.data(), buffer.size(), h.littleEndian(), rh))
    return failed(reply, "MARSHAL", MINOR_BAD_MESSAGE, COMPLETED_MAYBE);
  if (rh.requestId != id) return failed(reply, "COMM_FAILURE", MINOR_REPLY_ID, COMPLETED_MAYBE);

  // The server has answered this call: any failure from here on is after it.
  for (Octet flags = h.flags; flags & 2;) {
    Octet head[kHeaderSize + 4];
    io = c.readExact(head, kHeaderSize, d);
    if (io != Connection::Io::Ok) return lost(reply, io, COMPLETED_YES);
    MessageHeader f;
    if (ULong minor = readHeader(head, maxSize, f))
      return failed(reply, "MARSHAL", minor, COMPLETED_YES);
    if (f.type != kFragment || f.size < 4 || f.littleEndian() != h.littleEndian())
      return failed(reply, "MARSHAL", MINOR_BAD_MESSAGE, COMPLETED_YES);
    io = c.readExact(head + kHeaderSize, 4, d);
    if (io != Connection::Io::Ok) return lost(reply, io, COMPLETED_YES);
    ULong fragmentId = 0;
    CdrReader(head + kHeaderSize, 4, f.littleEndian()).getULong(fragmentId);
    if (fragmentId != id) return failed(reply, "COMM_FAILURE", MINOR_REPLY_ID, COMPLETED_YES);
    const size_t payload = f.size - 4;
    if (buffer.size() + lent.have - kHeaderSize + payload > maxSize)
      return failed(reply, "MARSHAL", MINOR_MESSAGE_SIZE, COMPLETED_YES);
    io = lent ? lent.read(c, buffer, payload, d) : readInto(c, buffer, payload, d);
    if (io != Connection::Io::Ok) return lost(reply, io, COMPLETED_YES);
    flags = f.flags;
  }

  switch (rh.status) {
    case kNoException:
    case kUserException:
    case kSystemException:
      if (rh.status == kNoException)
        lent.handTo(reply, buffer);
      else
        lent.giveBack(buffer);
      reply.status = static_cast<ReplyMessage::Status>(rh.status);
      reply.littleEndian = h.littleEndian();
      reply.offset = rh.bodyOffset;
      return End::Reply;
    case kLocationForward:
    case kLocationForwardPerm: {
      lent.giveBack(buffer);
      const size_t at = std::min(rh.bodyOffset, buffer.size());
      CdrReader r(buffer.data() + at, buffer.size() - at, h.littleEndian());
      auto to = std::make_unique<ObjectReferenceImpl>();
      bool nil = false;
      // The server may have acted on a request whose answer is not understood.
      if (!IT_readObjRef(r, *to, nil) || nil)
        return failed(reply, "MARSHAL", MINOR_BAD_IOR, COMPLETED_MAYBE);
      forward = std::move(to);
      permanent = rh.status == kLocationForwardPerm;
      return End::Forward;
    }
    case kNeedsAddressingMode:  // only object keys are sent; the server did not act
      return failed(reply, "MARSHAL", MINOR_BAD_MESSAGE, COMPLETED_NO);
    default:  // a status this runtime does not know: the server may have acted
      return failed(reply, "MARSHAL", MINOR_BAD_MESSAGE, COMPLETED_MAYBE);
  }
}

}  // namespace iiop
}  // namespace CORBA
