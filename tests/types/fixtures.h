// The generated types the kit tests run through, and a loopback target per
// protocol, shared by the type tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orb/CORBA.h"
#include "orb/transport/loopback.h"
#include "AsciiFormatIDL.hh"
#include "NlsString.hh"
#include "QORAdminServerManagerIDL.hh"
#include "QORSafeArrayORB.hh"
#include "VELMOApplicationORB.hh"
#include "VELMOViewpoint3DORB.hh"
#include "qor/types.h"

namespace qt {

// ---------------------------------------------------------------- types
// The generated types the tests run the kit's templates through.
using ::_IDL_SEQUENCE_16_double;
using ::_IDL_SEQUENCE_3_double;
using ::_IDL_SEQUENCE_long;
using ::_IDL_SEQUENCE_NlsString;
using ::_IDL_SEQUENCE_PrinterIDL;
using ::_IDL_SEQUENCE_QORVariantORB;
using ::_IDL_SEQUENCE_unsigned_long;
using ::ASCII_DOS;
using ::ASCII_MAC;
using ::ASCII_NONE;
using ::ASCII_UNIX;
using ::AsciiFormatIDL;
using ::NlsString;
using ::PrinterIDL;
using ::QORSafeArrayORB;

inline NlsString nls(const std::string& s) {
  NlsString n;
  n.utf8String.length(static_cast<CORBA::ULong>(s.size()));
  for (size_t i = 0; i < s.size(); ++i) n.utf8String[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(s[i]);
  return n;
}
inline std::string text(const NlsString& n) {
  std::string s;
  for (CORBA::ULong i = 0; i < n.utf8String.length(); ++i) s += static_cast<char>(n.utf8String[i]);
  return s;
}

// A scoped enumeration of the tests' own.
enum class StreamError : CORBA::ULong { OK, NotFound, Denied };

// The type codes the library's units built at load, under short names.
struct Registrations {
  CORBA::typeCode& nls = *_tc_NlsString;
  CORBA::typeCode& nlsSeq = *_tc__IDL_SEQUENCE_NlsString;
  CORBA::typeCode& printer = *_tc_PrinterIDL;
  CORBA::typeCode& printerSeq = *_tc__IDL_SEQUENCE_PrinterIDL;
  CORBA::typeCode& longSeq = *_tc__IDL_SEQUENCE_long;
  CORBA::typeCode& ulongSeq = *_tc__IDL_SEQUENCE_unsigned_long;
  CORBA::typeCode& anySeq = *_tc__IDL_SEQUENCE_QORVariantORB;
  CORBA::typeCode& safeArray = *_tc_QORSafeArrayORB;
  CORBA::typeCode& ascii = *_tc_AsciiFormatIDL;
  CORBA::typeCode& seq16 = *_tc__IDL_SEQUENCE_16_double;
  CORBA::typeCode& seq3 = *_tc__IDL_SEQUENCE_3_double;
};

// ---------------------------------------------------------------- wire
// A target object served by a loopback peer speaking one protocol.
class Target {
 public:
  explicit Target(CORBA::ULong protocol)
      : m_host("qt-types-p" + std::to_string(protocol)), m_peer(m_host, protocol),
        m_ref(m_peer.reference("QORBaseUnknownORB", "types")), m_obj(0) {
    m_obj._set_pptr(new CORBA::PPTR(&m_ref, &m_obj, &m_obj, 0));
  }
  CORBA::ULong protocol() const { return m_peer.protocol(); }
  CORBA::Object* object() { return &m_obj; }
  CORBA::LoopbackPeer& peer() { return m_peer; }

  // A request whose in arguments the test writes and reads back as bytes.
  std::unique_ptr<CORBA::Request> encoder(CORBA::Environment& env) {
    return std::make_unique<CORBA::Request>(&m_obj, "encode", env);
  }
  // A request that has received `body` as its normal reply, ready to decode.
  std::unique_ptr<CORBA::Request> reply(const std::vector<CORBA::Octet>& body, CORBA::Environment& env) {
    m_peer.on("reply", [body](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                              CORBA::LoopbackPeer::Reply& rep) { rep.raw(body); });
    auto req = std::make_unique<CORBA::Request>(&m_obj, "reply", env);
    req->invoke(CORBA::Flags(0), env);
    return req;
  }

 private:
  std::string m_host;
  CORBA::LoopbackPeer m_peer;
  CORBA::ObjectReferenceImpl m_ref;
  CORBA::Object m_obj;
};

inline std::vector<CORBA::Octet> bytesOf(const CORBA::Request& r) { return r._outArgs().bytes(); }

// The exception the request reports to its caller, as its repository text.
inline std::string reported(CORBA::Request& r) {
  CORBA::Environment env;
  r.checkEnv(env);
  const char* id = env.exception_id();
  return id ? id : "";
}
inline CORBA::ULong reportedMinor(CORBA::Request& r) {
  CORBA::Environment env;
  r.checkEnv(env);
  CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception());
  return se ? se->minor() : 0;
}

// ---------------------------------------------------------------- allocations
// Largest single operator new request since reset() (the test executable
// replaces the global allocation functions).
struct AllocationWatch {
  static void reset();
  static size_t largest();
};

}  // namespace qt
