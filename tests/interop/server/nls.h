// NlsString (UTF-8 octets) to and from std::string, for the servants.
#pragma once

#include <cstring>
#include <string>

#include "NlsString.hh"

namespace interop {

inline std::string text(const NlsString& s) {
  return std::string(reinterpret_cast<const char*>(s.utf8String.get_buffer()), s.utf8String.length());
}

inline NlsString nls(const std::string& s) {
  NlsString out;
  out.utf8String.length(static_cast<CORBA::ULong>(s.size()));
  if (!s.empty()) std::memcpy(out.utf8String.get_buffer(), s.data(), s.size());
  return out;
}

}  // namespace interop
