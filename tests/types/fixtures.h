// Hand-written instances of the generated shapes, and a loopback target per
// protocol, shared by the type tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orb/CORBA.h"
#include "orb/loopback.h"
#include "qor/types.h"

namespace qt {

// ---------------------------------------------------------------- records
struct PrinterIDL {
  CORBA::String_mgr name;
  CORBA::String_mgr description;
  CORBA::String_mgr type;
  PrinterIDL() = default;
  PrinterIDL(const PrinterIDL&) = default;
  PrinterIDL& operator=(const PrinterIDL& o) {
    if (this != &o) {
      name = o.name;
      description = o.description;
      type = o.type;
    }
    return *this;
  }
  void encodeOp(CORBA::Request& r) const {
    QOR::encodeField(r, name);
    QOR::encodeField(r, description);
    QOR::encodeField(r, type);
  }
  void decodeOp(CORBA::Request& r) {
    QOR::decodeField(r, name);
    QOR::decodeField(r, description);
    QOR::decodeField(r, type);
  }
  void decodeInOutOp(CORBA::Request& r) {
    QOR::decodeInOutField(r, name);
    QOR::decodeInOutField(r, description);
    QOR::decodeInOutField(r, type);
  }
  static void* IT_anySupport(CORBA::Request& r, void*& v, void* t, const CORBA::Flags& f, CORBA::ULong n) {
    return QOR::anySupport<PrinterIDL>(r, v, t, f, n);
  }
};

struct NlsString {
  CORBA::_IDL_SEQUENCE_octet utf8String;
  NlsString() = default;
  NlsString(const NlsString&) = default;
  NlsString& operator=(const NlsString& o) {
    if (this != &o) utf8String = o.utf8String;
    return *this;
  }
  void encodeOp(CORBA::Request& r) const { QOR::encodeField(r, utf8String); }
  void decodeOp(CORBA::Request& r) { QOR::decodeField(r, utf8String); }
  void decodeInOutOp(CORBA::Request& r) { QOR::decodeInOutField(r, utf8String); }
  static void* IT_anySupport(CORBA::Request& r, void*& v, void* t, const CORBA::Flags& f, CORBA::ULong n) {
    return QOR::anySupport<NlsString>(r, v, t, f, n);
  }
};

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

enum AsciiFormatIDL : CORBA::ULong { ASCII_NONE, ASCII_DOS, ASCII_UNIX, ASCII_MAC };
enum class StreamError : CORBA::ULong { OK, NotFound, Denied };

class _IDL_SEQUENCE_long : public QOR::Sequence<CORBA::Long, QOR::ElemLong> {
 public:
  using QOR::Sequence<CORBA::Long, QOR::ElemLong>::Sequence;
};
class _IDL_SEQUENCE_unsigned_long : public QOR::Sequence<CORBA::ULong, QOR::ElemULong> {
 public:
  using QOR::Sequence<CORBA::ULong, QOR::ElemULong>::Sequence;
};
class _IDL_SEQUENCE_QORVariantORB : public QOR::Sequence<CORBA::any, QOR::ElemAny> {
 public:
  using QOR::Sequence<CORBA::any, QOR::ElemAny>::Sequence;
};
class _IDL_SEQUENCE_PrinterIDL : public QOR::Sequence<PrinterIDL, QOR::ElemCoded> {
 public:
  using QOR::Sequence<PrinterIDL, QOR::ElemCoded>::Sequence;
};
class _IDL_SEQUENCE_NlsString : public QOR::Sequence<NlsString, QOR::ElemCoded> {
 public:
  using QOR::Sequence<NlsString, QOR::ElemCoded>::Sequence;
};

struct QORSafeArrayORB {
  _IDL_SEQUENCE_QORVariantORB valeur;
  _IDL_SEQUENCE_unsigned_long dim;
  QORSafeArrayORB() = default;
  QORSafeArrayORB(const QORSafeArrayORB&) = default;
  QORSafeArrayORB& operator=(const QORSafeArrayORB& o) {
    if (this != &o) {
      valeur = o.valeur;
      dim = o.dim;
    }
    return *this;
  }
  void encodeOp(CORBA::Request& r) const {
    QOR::encodeField(r, valeur);
    QOR::encodeField(r, dim);
  }
  void decodeOp(CORBA::Request& r) {
    QOR::decodeField(r, valeur);
    QOR::decodeField(r, dim);
  }
  void decodeInOutOp(CORBA::Request& r) {
    QOR::decodeInOutField(r, valeur);
    QOR::decodeInOutField(r, dim);
  }
  static void* IT_anySupport(CORBA::Request& r, void*& v, void* t, const CORBA::Flags& f, CORBA::ULong n) {
    return QOR::anySupport<QORSafeArrayORB>(r, v, t, f, n);
  }
};

class _IDL_SEQUENCE_16_double : public QOR::BoundedSequence<16> {
 public:
  using QOR::BoundedSequence<16>::BoundedSequence;
};
class _IDL_SEQUENCE_3_double : public QOR::BoundedSequence<3> {
 public:
  using QOR::BoundedSequence<3>::BoundedSequence;
};

// ---------------------------------------------------------------- type codes
namespace tc {
inline const char* const nls = "R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}";
inline const char* const printer = "R#IDL:PrinterIDL:1.0~PrinterIDL~name{0},description{0},type{0}";
inline const char* const printerSeq = "S{R#IDL:PrinterIDL:1.0~PrinterIDL~name{0},description{0},type{0}},0";
inline const char* const nlsSeq = "S{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},0";
inline const char* const longSeq = "S{l},0";
inline const char* const ulongSeq = "S{ul},0";
inline const char* const anySeq = "S{a},0";
inline const char* const safeArray = "R#IDL:QORSafeArrayORB:1.0~QORSafeArrayORB~valeur{S{a},0},dim{S{ul},0}";
inline const char* const ascii = "E#IDL:AsciiFormatIDL:1.0~AsciiFormatIDL~ASCII_NONE,ASCII_DOS,ASCII_UNIX,ASCII_MAC";
inline const char* const seq16 = "S{d},16";
inline const char* const seq3 = "S{d},3";
}  // namespace tc

// What a generated unit registers for the test types, built in unit order.
struct Registrations {
  using A = CORBA::anyTableClass::AnySupportFnMgr;
  using D = CORBA::anyTableClass::SeqDestructorFnMgr;
  using L = CORBA::anyTableClass::SeqBufferAllocatorFnMgr;
  A nlsFn{"IDL:NlsString:1.0", &NlsString::IT_anySupport};
  CORBA::typeCode nls{tc::nls};
  CORBA::typeCode nlsSeq{tc::nlsSeq};
  D nlsSeqFree{nlsSeq, &_IDL_SEQUENCE_NlsString::anyfreebuf};
  L nlsSeqAlloc{nlsSeq, &_IDL_SEQUENCE_NlsString::anyallocbuf};
  A printerFn{"IDL:PrinterIDL:1.0", &PrinterIDL::IT_anySupport};
  CORBA::typeCode printer{tc::printer};
  CORBA::typeCode printerSeq{tc::printerSeq};
  D printerSeqFree{printerSeq, &_IDL_SEQUENCE_PrinterIDL::anyfreebuf};
  L printerSeqAlloc{printerSeq, &_IDL_SEQUENCE_PrinterIDL::anyallocbuf};
  CORBA::typeCode longSeq{tc::longSeq};
  D longSeqFree{longSeq, &_IDL_SEQUENCE_long::anyfreebuf};
  L longSeqAlloc{longSeq, &_IDL_SEQUENCE_long::anyallocbuf};
  CORBA::typeCode ulongSeq{tc::ulongSeq};
  D ulongSeqFree{ulongSeq, &_IDL_SEQUENCE_unsigned_long::anyfreebuf};
  L ulongSeqAlloc{ulongSeq, &_IDL_SEQUENCE_unsigned_long::anyallocbuf};
  CORBA::typeCode anySeq{tc::anySeq};
  D anySeqFree{anySeq, &_IDL_SEQUENCE_QORVariantORB::anyfreebuf};
  L anySeqAlloc{anySeq, &_IDL_SEQUENCE_QORVariantORB::anyallocbuf};
  A safeArrayFn{"IDL:QORSafeArrayORB:1.0", &QORSafeArrayORB::IT_anySupport};
  CORBA::typeCode safeArray{tc::safeArray};
  CORBA::typeCode ascii{tc::ascii};
  CORBA::typeCode seq16{tc::seq16};
  D seq16Free{seq16, &_IDL_SEQUENCE_16_double::anyfreebuf};
  L seq16Alloc{seq16, &_IDL_SEQUENCE_16_double::anyallocbuf};
  CORBA::typeCode seq3{tc::seq3};
  D seq3Free{seq3, &_IDL_SEQUENCE_3_double::anyfreebuf};
  L seq3Alloc{seq3, &_IDL_SEQUENCE_3_double::anyallocbuf};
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
