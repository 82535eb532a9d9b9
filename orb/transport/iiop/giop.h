// GIOP 1.2 messages: the header every message starts with, the request header
// this runtime writes and the reply header it reads. Everything read here is
// outside input and is checked before it is used.
#pragma once

#include <string>

#include "orb/wire/wire.h"

namespace CORBA {
namespace iiop {

enum MessageType : Octet {
  kRequest = 0,
  kReply = 1,
  kCancelRequest = 2,
  kLocateRequest = 3,
  kLocateReply = 4,
  kCloseConnection = 5,
  kMessageError = 6,
  kFragment = 7,
};

enum ReplyStatus : ULong {
  kNoException = 0,
  kUserException = 1,
  kSystemException = 2,
  kLocationForward = 3,
  kLocationForwardPerm = 4,
  kNeedsAddressingMode = 5,
};

constexpr size_t kHeaderSize = 12;

struct MessageHeader {
  Octet flags = 0;
  Octet type = 0;
  ULong size = 0;  // of the message after its header
  bool littleEndian() const { return (flags & 1) != 0; }
  bool moreFragments() const { return (flags & 2) != 0; }
};

// Reads the 12 bytes of a message header. Answers 0 for a GIOP 1.2 header of
// at most maxSize, else the minor code saying why not.
ULong readHeader(const Octet* p, ULong maxSize, MessageHeader& h);

// Clears w and writes the message header and the request header of a request
// whose body (bodySize bytes, sent right after) follows.
void writeRequestHeader(CdrWriter& w, ULong requestId, bool responseExpected,
                        const std::string& objectKey, const char* operation, size_t bodySize);

struct ReplyHeader {
  ULong requestId = 0;
  ULong status = 0;
  size_t bodyOffset = 0;  // from the start of the message
};

// Reads the reply header of a whole Reply message (header included); false
// when it is malformed.
bool readReplyHeader(const Octet* message, size_t size, bool littleEndian, ReplyHeader& h);

}  // namespace iiop
}  // namespace CORBA
