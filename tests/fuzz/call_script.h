// The input of the call target (call_fuzz.cc), which the seed writer
// (make_seeds.cc) writes too: which operation to call, and a script of the
// server's answers to the successive requests the call sends.
//
//   input   := op:u8 setup:u8 answer*
//   op      : the operation, an index into the call target's table (modulo its size)
//   setup   : kTwoCalls: the operation is called twice on one proxy;
//             kSmallMessages: the maximum message size is 4 KiB (else 1 MiB)
//   answer  := kind:u8 (modulo kAnswerKinds), then by kind:
//     kReply    flags:u8 status:u8 contexts:u16 contextSize:u8 pieces:u8 piece* cuts
//               A Reply to the request (any status, 6 and up unknown) with
//               contexts (at most 1023) service contexts of contextSize octets
//               each, the pieces as its body, cut into fragments by cuts.
//     kClose    a CloseConnection
//     kError    a MessageError
//     kRaw      size:u16 octet*  whatever octets, the reply's header included
//     kHangUp   the server closes the connection without a word
//   piece   := kind:u8 (modulo kPieceKinds), then by kind:
//     kOctets     size:u16 octet*
//     kFill       count:u16 octet                 count times the octet
//     kULong      value:u32                       aligned on 4
//     kString     length:u16 char:u8              length chars and the NUL
//     kSystem     name:u8 minor:u32 completed:u32 a system exception's body
//     kReference  repoId:u8 port:u8 keyLength:u16 keyOctet:u8 shape:u8
//                 an IOR of 127.0.0.1 at one of the server's ports (port
//                 modulo kPorts: the three listeners, one that refuses, 0)
//   cuts    := count:u8, then by count:
//              below 0x80  count deltas:u16: the first message holds 12 + the
//                          first delta octets of the reply, each fragment the
//                          next delta octets;
//              below 0xc0  first:u16 piece:u16: the first message holds 12 +
//                          first octets, each fragment at most piece (0
//                          counts as 1);
//              from 0xc0   short:u16 piece:u16: the same, the first message
//                          ending short octets before the reply's end (so that
//                          it holds nearly all of a body of any size).
//              The last fragment takes the rest; no cut past the end, or
//              before the header's 12 octets: one message.
//
// Multi-byte fields are little-endian; past the end of the input every field
// reads as zero and sizes shrink to what is left. Whatever the script, the
// server sends no more of an answer than the client reads (what would stay
// unread is dropped, so that a reused connection starts clean), closes the
// connection when an answer leaves the client waiting for more, or when the
// script has no answer left, and sends a MessageError in place of a forward
// to anywhere but its own ports.
#pragma once

#include <cstdint>

namespace qorfuzz {
namespace call {

enum Setup : uint8_t { kTwoCalls = 1, kSmallMessages = 2 };

enum Answer : uint8_t { kReply, kClose, kError, kRaw, kHangUp, kAnswerKinds };

// A kReply's status, as the reply header has it; 6 and up are unknown.
enum Status : uint8_t {
  kNoException,
  kUserException,
  kSystemException,
  kLocationForward,
  kLocationForwardPerm,
  kNeedsAddressingMode,
};

// The flags of a kReply.
enum ReplyFlag : uint8_t {
  kBigEndian = 1,
  kOtherRequest = 2,        // the reply names the next request's id
  kEndless = 4,             // the last fragment says more follow
  kLastFlipped = 8,         // the last fragment in the other byte order
  kFragmentsOtherId = 16,   // the fragments name the next request's id
  kSizeOverstated = 32,     // the first message's header claims 8 more octets
  kOldVersion = 64,         // GIOP 1.1 headers
  kUnpaddedBody = 128,      // the body right after the service contexts
};

enum Piece : uint8_t { kOctets, kFill, kULong, kString, kSystem, kReference, kPieceKinds };

// kSystem names, by index modulo kSystemNames.
constexpr const char* kSystemNameList[] = {
    "IDL:omg.org/CORBA/TRANSIENT:1.0",        "IDL:omg.org/CORBA/MARSHAL:1.0",
    "IDL:omg.org/CORBA/COMM_FAILURE:1.0",     "IDL:omg.org/CORBA/TIMEOUT:1.0",
    "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", "IDL:omg.org/CORBA/UNKNOWN:1.0",
    "IDL:odd/Thing:1.0",                      "",
};
constexpr unsigned kSystemNames = sizeof kSystemNameList / sizeof kSystemNameList[0];
enum SystemName : uint8_t { kTransient, kMarshal, kCommFailure, kTimeout, kObjectNotExist };

// kReference repository ids, by index modulo kRepoIds.
constexpr const char* kRepoIdList[] = {"IDL:TBase:1.0", "IDL:omg.org/CORBA/Object:1.0", "",
                                       "IDL:QORBaseUnknownORB:1.0"};
constexpr unsigned kRepoIds = sizeof kRepoIdList / sizeof kRepoIdList[0];

// kReference ports, modulo kPorts.
enum Port : uint8_t { kHome, kSecond, kThird, kRefusing, kNoPort, kPorts };
constexpr unsigned kListeners = 3;

// The shape of a kReference.
enum Shape : uint8_t {
  kProfileBigEndian = 1,
  kForeignProfileFirst = 2,  // a profile of another tag before the IIOP one
  kNil = 4,                  // no id, no profile
  kIiop10 = 8,               // an IIOP 1.0 profile (no components)
  kIiop20 = 16,              // an IIOP 2.0 profile, which cannot be read
};

// The operations of the call target's table before the generated ones
// (reply_ops.h), which follow in their order.
enum Op : uint8_t {
  kGetLabel,
  kGetBytes,
  kGetRec,
  kScale,
  kPick,
  kGetItem,
  kEchoObj,
  kGetPair,
  kTwice,
  kStart,
  kInterrupt,
  kPing,
  kNotify,
  kPutAny,
  kOwnOps,
};

}  // namespace call
}  // namespace qorfuzz
