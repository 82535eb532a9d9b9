// What every room of the runtime speaks: the scalar types, the names of the
// classes, the argument flags, the completion status and the minor codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace CORBA {

// ---------------------------------------------------------------- scalars
typedef int32_t Long;
typedef uint32_t ULong;
typedef int16_t Short;
typedef uint16_t UShort;
typedef unsigned char Octet;
typedef unsigned char Boolean;
typedef char Char;
typedef float Float;
typedef double Double;

class Object;
class Request;
class Environment;
class Exception;
class PPTR;
class any;
class typeCode;
class LoaderClass;  // opaque: the library never loads objects
class Context;
class ObjectReferenceImpl;
class Transport;
class CdrWriter;
class CdrReader;
class _IDL_SEQUENCE_string;
class _IDL_SEQUENCE_octet;
typedef typeCode* TypeCode_ptr;

// ---------------------------------------------------------------- flags
enum : int {
  ARG_IN = 0x1,
  ARG_OUT = 0x2,
  ARG_INOUT = 0x3,
  INV_NO_RESPONSE = 0x4,
  _ANY_ASSIGN = 0x10,
  _ANY_DELETE = 0x20,
  _ANY_SIZEOF = 0x40,
  _ANY_VECTOR_ALLOCATE = 0x80,
  _ANY_VECTOR_DELETE = 0x100,
};

class Flags {
 public:
  Flags(int v = 0) : m_value(static_cast<ULong>(v)) {}
  ULong value() const { return m_value; }
  operator ULong() const { return m_value; }

 private:
  ULong m_value;
};

// ---------------------------------------------------------------- exception kinds
enum exception_type { NO_EXCEPTION = 0, USER_EXCEPTION = 1, SYSTEM_EXCEPTION = 2 };
enum CompletionStatus { COMPLETED_YES = 0, COMPLETED_NO = 1, COMPLETED_MAYBE = 2 };

// Minor codes the runtime sets; each new one gets its name in orb/call/describe.cc.
enum : ULong {
  MINOR_RETRY = 10601,          // the transport asks the stub to try once more
  MINOR_BAD_CAST = 10023,       // _castDown to an interface the object does not have
  MINOR_TRUNCATED = 1,          // a read past the end of the reply
  MINOR_LENGTH = 2,             // a length or count larger than what remains
  MINOR_OVERFLOW = 3,           // a size product that overflows
  MINOR_NO_NUL = 4,             // a string without its terminating NUL
  MINOR_BAD_TYPECODE = 5,       // an unknown or malformed type code
  MINOR_BOUND = 6,              // a length above a maximum or bound
  MINOR_NO_MEMORY = 7,          // an allocation that failed
  MINOR_BAD_IOR = 8,            // a malformed object reference
  MINOR_NULL_PROXY = 9,         // a call on a null proxy (INV_OBJREF)
  MINOR_NO_PEER = 10,           // the host is no endpoint, and no transport answers for it
  MINOR_NO_FACTORY = 11,        // no proxy factory for the interface name
  MINOR_REFUSED = 12,           // a dispatcher refused a request (makeRuntimeException1)
  // The network transport (GIOP over TCP).
  MINOR_CONNECT = 13,           // the endpoint refused or could not be reached (TRANSIENT)
  MINOR_RESOLVE = 14,           // the host name does not resolve (TRANSIENT)
  MINOR_CONNECT_TIMEOUT = 15,   // no connection within the connect timeout (TRANSIENT)
  MINOR_CONNECTION_LOST = 16,   // the connection ended before the reply (COMM_FAILURE)
  MINOR_CALL_TIMEOUT = 17,      // no reply within the call timeout (TIMEOUT)
  MINOR_BAD_MESSAGE = 18,       // bad magic, unknown or unexpected message, malformed header
  MINOR_GIOP_VERSION = 19,      // a message of a GIOP version other than 1.2
  MINOR_MESSAGE_SIZE = 20,      // a message larger than the maximum message size
  MINOR_MESSAGE_ERROR = 21,     // the server answered MessageError (COMM_FAILURE)
  MINOR_REPLY_ID = 22,          // a reply to another request (COMM_FAILURE)
  MINOR_FORWARD_LIMIT = 23,     // too many location forwards in a row (TRANSIENT)
  MINOR_SEND = 24,              // the request could not be written (COMM_FAILURE)
  MINOR_BAD_ENDPOINT = 25,      // a bound host text with a bad port or bare IPv6 address (INV_OBJREF)
};

}  // namespace CORBA
