// Type codes: the CDR TypeCode reader, and the text parser. A type code whose
// text parses is written as CDR and read back to the same type code.
//
// Input: byte 0 bit 0 the byte order, bit 1 whether the rest is CDR or text.
#include <cstdlib>
#include <string>

#include "fuzz.h"
#include "orb/values/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool little = data[0] & 1;
  std::string text;
  if (data[0] & 2) {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    CORBA::CdrReader r(data + 1, size - 1, little);
    if (!CORBA::internal::readTypeCode(r, text) || text.empty()) return 0;
  }
  const auto node = CORBA::internal::parseTypeCode(text);
  // Names from the wire may hold characters the text form cannot; an any
  // with such a type code is refused as malformed.
  if (!node) return 0;
  CORBA::CdrWriter w;
  CORBA::internal::writeTypeCode(w, *node);
  CORBA::CdrReader again(w.data(), w.size(), true);
  std::string back;
  if (!CORBA::internal::readTypeCode(again, back)) std::abort();
  // What the reader makes is canonical; a text given may not be (a bound of
  // 01), but its CDR form reads back to a canonical text that is.
  if (!(data[0] & 2) && back != text) std::abort();
  if (data[0] & 2) {
    const auto canonical = CORBA::internal::parseTypeCode(back);
    if (!canonical) std::abort();
    CORBA::CdrWriter w2;
    CORBA::internal::writeTypeCode(w2, *canonical);
    if (w2.bytes() != w.bytes()) std::abort();
  }
  return 0;
}
