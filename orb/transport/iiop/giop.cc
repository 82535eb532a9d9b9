// GIOP 1.2 message headers.
#include "orb/transport/iiop/giop.h"

#include <cstring>
#include <string>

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

namespace {
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }
void put(Octet* p, ULong v) { std::memcpy(p, &v, 4); }  // native order, as CdrWriter writes
}  // namespace

void writeRequestHeader(CdrWriter& w, ULong requestId, bool responseExpected,
                        const std::string& objectKey, const char* operation, size_t bodySize) {
  // Laid out in one pass rather than value by value: this runs on every call.
  const size_t keySize = objectKey.size();
  const size_t opSize = std::strlen(operation) + 1;
  const size_t keyAt = 28;  // after request id, flags, reserved, addressing disposition, key length
  const size_t opLengthAt = align4(keyAt + keySize);
  const size_t contextsAt = align4(opLengthAt + 4 + opSize);
  size_t end = contextsAt + 4;
  if (bodySize) end = (end + 7) & ~size_t{7};  // the body starts on an 8-byte boundary of the message
  w.clear();
  Octet* p = w._extend(end);
  std::memset(p, 0, end);  // reserved octets, padding, target by object key, no service contexts
  std::memcpy(p, "GIOP\1\2\1", 7);  // GIOP 1.2, little-endian, not fragmented
  p[7] = kRequest;
  put(p + 8, static_cast<ULong>(end - kHeaderSize + bodySize));
  put(p + 12, requestId);
  p[16] = responseExpected ? 3 : 0;  // SYNC_WITH_TARGET, or a oneway
  put(p + 24, static_cast<ULong>(keySize));
  std::memcpy(p + keyAt, objectKey.data(), keySize);
  put(p + opLengthAt, static_cast<ULong>(opSize));
  std::memcpy(p + opLengthAt + 4, operation, opSize);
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
