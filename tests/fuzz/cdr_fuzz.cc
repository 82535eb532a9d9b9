// The CDR reader on its own: a program of reads chosen by the input runs over
// the rest of the input, in either byte order. Every read stays inside the
// buffer and, once the reader failed, every later read fails too.
//
// Input: byte 0 the byte order (bit 0) and the program length n (bits 1-7);
// the next n bytes the program; the rest the CDR data.
#include <cstdlib>
#include <vector>

#include "fuzz.h"
#include "orb/CORBA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool little = data[0] & 1;
  size_t n = data[0] >> 1;
  if (n > size - 1) n = size - 1;
  const uint8_t* program = data + 1;
  CORBA::CdrReader r(data + 1 + n, size - 1 - n, little);
  std::vector<CORBA::Octet> scratch;
  for (size_t i = 0; i < n; ++i) {
    const bool wasFailed = r.failed();
    bool ok = false;
    switch (program[i] % 12) {
      case 0: { CORBA::Octet v; ok = r.getOctet(v); break; }
      case 1: { CORBA::Short v; ok = r.getShort(v); break; }
      case 2: { CORBA::ULong v; ok = r.getULong(v); break; }
      case 3: { CORBA::Double v; ok = r.getDouble(v); break; }
      case 4: { CORBA::Float v; ok = r.getFloat(v); break; }
      case 5: {
        char* s = nullptr;
        ok = r.getString(s);
        CORBA::string_free(s);
        break;
      }
      case 6: { const char* s; CORBA::ULong len; ok = r.getStringView(s, len); break; }
      case 7: ok = r.align(size_t(1) << (program[i] / 12 % 4)); break;
      case 8: ok = r.skip(program[i] / 12); break;
      default: {
        // A count from the data, held against what is left, then the array.
        CORBA::ULong count = 0;
        if (!r.getULong(count) || !r.canHold(count, program[i] % 12 == 9 ? 1 : 4)) break;
        scratch.resize(size_t(count) * 8 + 1);
        if (program[i] % 12 == 9) ok = r.getOctets(scratch.data(), count);
        else if (program[i] % 12 == 10) ok = r.getLongs(reinterpret_cast<CORBA::Long*>(scratch.data()), count);
        else ok = r.getDoubles(reinterpret_cast<CORBA::Double*>(scratch.data()), count / 2);
      }
    }
    if (wasFailed && ok) std::abort();  // a failed reader reads nothing more
    if (r.position() > size) std::abort();
  }
  return 0;
}
