// The ORB's own sequences of octets and of strings.
#include <cstring>

#include "orb/call/environment.h"
#include "orb/call/request.h"
#include "orb/objects/objects.h"
#include "orb/values/values.h"
#include "orb/wire/internal.h"
#include "orb/wire/wire.h"

namespace CORBA {

// ---------------------------------------------------------------- octets
namespace {
// The header and buffer steps of an in-out decode, shared by the runtime's
// sequence classes: the sender's maximum (protocol other than 1) and the
// length are read, a length above that maximum is refused, and a buffer that
// is not owned or too small is renewed. Answers the number of elements to
// decode in place, 0 when nothing is left to decode.
template <class T>
ULong prepareInOut(Request& r, ULong& maximum, ULong& length, T*& buffer, unsigned char& release,
                   size_t minWireSize, T* (*alloc)(ULong), void (*free)(T*)) {
  const bool standard = r.targetProtocol() == 1;
  ULong max = 0, len = 0;
  if (!standard) r >> max;
  r >> len;
  if (r._failed()) return 0;
  if (len == 0) {
    length = 0;
    return 0;
  }
  ULong need = standard ? len : max;
  if (len > need) {
    r.makeRuntimeException4();
    return 0;
  }
  if (!r._canHold(len, minWireSize)) return 0;
  // The sender's maximum is only a capacity. One beyond the bytes left is no
  // count we allocate for: the buffer is then sized to the length.
  if (need > len && r._in().remaining() < need) need = len;
  if (!release || need > maximum) {
    T* fresh = alloc(need);
    if (!fresh) {
      r._fail(new MARSHAL(MINOR_NO_MEMORY));
      return 0;
    }
    if (release) free(buffer);
    buffer = fresh;
    maximum = need;
    release = 1;
  }
  return len;
}
}  // namespace

Octet* _IDL_SEQUENCE_octet::allocbuf(ULong n) {
  return static_cast<Octet*>(_IT_vecAlloc(sizeof(Octet), n));
}

void _IDL_SEQUENCE_octet::freebuf(Octet* p) { _IT_vecFree(p); }

_IDL_SEQUENCE_octet::_IDL_SEQUENCE_octet() : _maximum(0), _length(0), _buffer(nullptr), _release(1) {}

_IDL_SEQUENCE_octet::_IDL_SEQUENCE_octet(ULong max)
    : _maximum(max), _length(0), _buffer(allocbuf(max)), _release(1) {}

_IDL_SEQUENCE_octet::_IDL_SEQUENCE_octet(ULong max, ULong length, Octet* data, unsigned char release)
    : _maximum(max), _length(length), _buffer(data), _release(release) {}

_IDL_SEQUENCE_octet::_IDL_SEQUENCE_octet(const _IDL_SEQUENCE_octet& o)
    : _maximum(o._maximum), _length(o._length), _buffer(allocbuf(o._maximum)), _release(1) {
  if (_length && _buffer) std::memcpy(_buffer, o._buffer, _length);
}

_IDL_SEQUENCE_octet& _IDL_SEQUENCE_octet::operator=(const _IDL_SEQUENCE_octet& o) {
  if (this == &o) return *this;
  if (!_release || o._maximum > _maximum) {
    Octet* fresh = allocbuf(o._maximum);
    if (o._maximum && !fresh) return *this;  // out of memory: left as it was
    if (_release) freebuf(_buffer);
    _buffer = fresh;
    _release = 1;
    _maximum = o._maximum;
  }
  _length = o._length;
  if (_length) std::memcpy(_buffer, o._buffer, _length);
  return *this;
}

_IDL_SEQUENCE_octet::~_IDL_SEQUENCE_octet() {
  if (_release) freebuf(_buffer);
}

void _IDL_SEQUENCE_octet::length(ULong n) {
  if (n <= _maximum) {
    _length = n;
    return;
  }
  Octet* b = allocbuf(n);
  if (!b) return;  // out of memory: left as it was
  if (_length) std::memcpy(b, _buffer, _length);
  if (_release) freebuf(_buffer);
  _buffer = b;
  _release = 1;
  _maximum = _length = n;
}

void _IDL_SEQUENCE_octet::assignbuf(ULong max, ULong length, Octet* data, unsigned char release) {
  if (_release) freebuf(_buffer);
  _maximum = max;
  _length = length;
  _buffer = data;
  _release = release;
}

void _IDL_SEQUENCE_octet::encodeOp(Request& r) const {
  if (r.targetProtocol() != 1) r << _maximum;
  r << _length;
  if (_length) r.encodeOctetArray(_buffer, _length);
}

void _IDL_SEQUENCE_octet::decodeOp(Request& r) {
  if (_release) freebuf(_buffer);
  _buffer = nullptr;
  _release = 1;
  _maximum = _length = 0;
  ULong senderMax = 0, len = 0;
  if (Octet* lent = r._takeLent(len)) {  // received straight into its own buffer
    _buffer = lent;
    _maximum = _length = len;
    return;
  }
  if (r.targetProtocol() != 1) r >> senderMax;
  r >> len;
  if (r._failed() || !r._canHold(len, 1) || len == 0) return;
  auto* b = static_cast<Octet*>(internal::vecAllocRaw(sizeof(Octet), len));
  if (!b) {
    r._fail(new MARSHAL(MINOR_NO_MEMORY));
    return;
  }
  r.decodeOctetArray(b, len);
  if (r._failed()) {
    freebuf(b);
    return;
  }
  _buffer = b;
  _maximum = _length = len;
}

void _IDL_SEQUENCE_octet::decodeInOutOp(Request& r) {
  const ULong len = prepareInOut(r, _maximum, _length, _buffer, _release, 1, allocbuf, freebuf);
  if (!len) return;
  r.decodeOctetArray(_buffer, len);
  _length = len;
}

// ---------------------------------------------------------------- strings
char** _IDL_SEQUENCE_string::allocbuf(ULong n) {
  return static_cast<char**>(_IT_vecAlloc(sizeof(char*), n));  // zeroed: null slots
}

void _IDL_SEQUENCE_string::freebuf(char** p) {
  if (!p) return;
  for (ULong i = _IT_vecNElems(p); i-- > 0;) string_free(p[i]);
  _IT_vecFree(p);
}

_IDL_SEQUENCE_string::_IDL_SEQUENCE_string()
    : _maximum(0), _length(0), _buffer(nullptr), _release(1) {}

_IDL_SEQUENCE_string::_IDL_SEQUENCE_string(ULong max)
    : _maximum(max), _length(0), _buffer(allocbuf(max)), _release(1) {}

_IDL_SEQUENCE_string::_IDL_SEQUENCE_string(ULong max, ULong length, char** data,
                                           unsigned char release)
    : _maximum(max), _length(length), _buffer(data), _release(release) {}

_IDL_SEQUENCE_string::_IDL_SEQUENCE_string(const _IDL_SEQUENCE_string& o)
    : _maximum(o._maximum), _length(o._length), _buffer(allocbuf(o._maximum)), _release(1) {
  for (ULong i = 0; i < _length; ++i) _buffer[i] = string_dup(o._buffer[i]);
}

_IDL_SEQUENCE_string& _IDL_SEQUENCE_string::operator=(const _IDL_SEQUENCE_string& o) {
  if (this == &o) return *this;
  if (!_release || o._maximum > _maximum) {
    if (_release) freebuf(_buffer);
    _buffer = allocbuf(o._maximum);
    _release = 1;
    _maximum = o._maximum;
  }
  for (ULong i = 0; i < o._length; ++i) {
    char* copy = string_dup(o._buffer[i]);
    if (_release) string_free(_buffer[i]);
    _buffer[i] = copy;
  }
  _length = o._length;
  return *this;
}

_IDL_SEQUENCE_string::~_IDL_SEQUENCE_string() {
  if (_release) freebuf(_buffer);
}

void _IDL_SEQUENCE_string::length(ULong n) {
  if (n <= _maximum) {
    _length = n;
    return;
  }
  char** b = allocbuf(n);
  if (!b) return;  // out of memory: left as it was
  for (ULong i = 0; i < _length; ++i) {
    if (_release) {
      b[i] = _buffer[i];  // the texts move with the slots
      _buffer[i] = nullptr;
    } else {
      b[i] = string_dup(_buffer[i]);
    }
  }
  if (_release) freebuf(_buffer);
  _buffer = b;
  _release = 1;
  _maximum = _length = n;
}

void _IDL_SEQUENCE_string::assignbuf(ULong max, ULong length, char** data, unsigned char release) {
  if (_release) freebuf(_buffer);
  _maximum = max;
  _length = length;
  _buffer = data;
  _release = release;
}

void _IDL_SEQUENCE_string::encodeOp(Request& r) const {
  if (r.targetProtocol() != 1) r << _maximum;
  r << _length;
  for (ULong i = 0; i < _length; ++i) r.encodeStringOp(_buffer[i], 0);
}

void _IDL_SEQUENCE_string::decodeOp(Request& r) {
  if (_release) freebuf(_buffer);
  _buffer = nullptr;
  _release = 1;
  _maximum = _length = 0;
  ULong senderMax = 0, len = 0;
  if (r.targetProtocol() != 1) r >> senderMax;
  r >> len;
  if (r._failed() || !r._canHold(len, 5) || len == 0) return;
  char** b = allocbuf(len);
  if (!b) {
    r._fail(new MARSHAL(MINOR_NO_MEMORY));
    return;
  }
  ULong got = 0;
  while (got < len) {
    r.decodeStringOp(b[got]);
    if (r._failed()) break;
    ++got;
  }
  _buffer = b;
  _maximum = len;
  _length = got;  // only the strings that arrived
}

void _IDL_SEQUENCE_string::decodeInOutOp(Request& r) {
  const ULong len = prepareInOut(r, _maximum, _length, _buffer, _release, 5, allocbuf, freebuf);
  if (!len) return;
  for (ULong i = 0; i < len && !r._failed(); ++i) r.decodeInOutStrOp(_buffer[i], 0);
  _length = len;
}

}  // namespace CORBA
