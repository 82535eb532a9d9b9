// Byte helpers of the wire tests: expected bodies are written with the CDR
// writer, national-language texts built and read back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "NlsString.hh"
#include "orb/CORBA.h"

namespace qortest {

using Bytes = std::vector<CORBA::Octet>;

inline Bytes encode(const std::function<void(CORBA::CdrWriter&)>& f) {
  CORBA::CdrWriter w;
  f(w);
  return w.bytes();
}

// A sequence header: the maximum first under any protocol but 1, then the length.
inline void seqHeader(CORBA::CdrWriter& w, CORBA::ULong length, CORBA::ULong maximum,
                      CORBA::ULong protocol) {
  if (protocol != 1) w.putULong(maximum);
  w.putULong(length);
}

// An octet sequence (NlsString, packet, setting) whose maximum equals its length.
inline void putOctetSeq(CORBA::CdrWriter& w, const std::string& s, CORBA::ULong protocol) {
  const auto n = static_cast<CORBA::ULong>(s.size());
  seqHeader(w, n, n, protocol);
  w.putOctets(s.data(), s.size());
}

inline CORBA::_IDL_SEQUENCE_octet octets(const std::string& s) {
  CORBA::_IDL_SEQUENCE_octet o;
  o.length(static_cast<CORBA::ULong>(s.size()));
  for (size_t i = 0; i < s.size(); ++i) o[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(s[i]);
  return o;
}

inline std::string text(const CORBA::_IDL_SEQUENCE_octet& o) {
  return std::string(reinterpret_cast<const char*>(o.buffer()), o.length());
}

inline NlsString nls(const std::string& s) {
  NlsString n;
  n.utf8String = octets(s);
  return n;
}

inline std::string text(const NlsString& n) { return text(n.utf8String); }

}  // namespace qortest
