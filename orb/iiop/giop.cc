// GIOP 1.2 message headers.
#include "orb/iiop/giop.h"

#include <cstring>

namespace CORBA {
namespace iiop {

ULong readHeader(const Octet* p, ULong maxSize, MessageHeader& h) {
  if (std::memcmp(p, "GIOP", 4) != 0) return MINOR_BAD_MESSAGE;
  if (p[4] != 1 || p[5] != 2) return MINOR_GIOP_VERSION;
  h.flags = p[6];
  h.type = p[7];
  CdrReader r(p + 8, 4, h.littleEndian());
  r.getULong(h.size);
  if (h.type > kFragment) return MINOR_BAD_MESSAGE;
  if (h.size > maxSize) return MINOR_MESSAGE_SIZE;
  return 0;
}

void writeRequestHeader(CdrWriter& w, ULong requestId, bool responseExpected,
                        const std::string& objectKey, const char* operation, size_t bodySize) {
  w.clear();
  w.putOctets("GIOP", 4);
  w.putOctet(1);
  w.putOctet(2);
  w.putOctet(1);  // little-endian, not fragmented
  w.putOctet(kRequest);
  w.putULong(0);  // size, set below
  w.putULong(requestId);
  w.putOctet(responseExpected ? 3 : 0);  // SYNC_WITH_TARGET, or a oneway
  w.putOctet(0);
  w.putOctet(0);
  w.putOctet(0);
  w.putShort(0);  // target by object key
  w.putULong(static_cast<ULong>(objectKey.size()));
  w.putOctets(objectKey.data(), objectKey.size());
  w.putString(operation);
  w.putULong(0);  // no service contexts
  if (bodySize) w.align(8);  // the body starts on an 8-byte boundary of the message
  w._patchULong(8, static_cast<ULong>(w.size() - kHeaderSize + bodySize));
}

bool readReplyHeader(const Octet* message, size_t size, bool littleEndian, ReplyHeader& h) {
  if (size < kHeaderSize) return false;
  CdrReader r(message, size, littleEndian);
  ULong contexts;
  if (!r.skip(kHeaderSize) || !r.getULong(h.requestId) || !r.getULong(h.status) ||
      !r.getULong(contexts) || !r.canHold(contexts, 8))
    return false;
  for (ULong i = 0; i < contexts; ++i) {  // none of them matters to this client
    ULong id, len;
    if (!r.getULong(id) || !r.getULong(len) || !r.skip(len)) return false;
  }
  // An empty body may come without its padding.
  h.bodyOffset = r.align(8) ? r.position() : size;
  return true;
}

}  // namespace iiop
}  // namespace CORBA
