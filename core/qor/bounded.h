// Bounded sequences of doubles. The maximum is the bound B for the whole life
// of the sequence and the buffer always has room for B doubles, so nothing
// past construction reallocates and a length above B is simply refused.
#pragma once

#include "orb/CORBA.h"
#include "qor/sequence.h"

namespace QOR {

template <CORBA::ULong B>
class BoundedSequence {
  static_assert(B > 0, "a bounded sequence has a positive bound");

 public:
  typedef CORBA::Double ElementType;
  static constexpr CORBA::ULong bound = B;

  BoundedSequence() : _maximum(B), _length(0), _buffer(allocbuf(B)), _release(1) {}

  // A length above B builds the default sequence and leaves data alone.
  BoundedSequence(CORBA::ULong length, CORBA::Double* data, unsigned char release = 0)
      : _maximum(B), _length(0), _buffer(nullptr), _release(1) {
    if (length > B) {
      _buffer = allocbuf(B);
      return;
    }
    _length = length;
    _buffer = data;
    _release = release;
  }

  BoundedSequence(const BoundedSequence& o) : _maximum(B), _length(0), _buffer(allocbuf(B)), _release(1) {
    if (!_buffer) return;
    _length = o._length;
    copyElements(o);
  }

  ~BoundedSequence() {
    if (_release) freebuf(_buffer);
  }

  // Copies into the buffer already held: nothing is allocated or freed.
  BoundedSequence& operator=(const BoundedSequence& o) {
    if (this == &o) return *this;
    if (!_buffer && !adoptOwnBuffer()) return *this;
    _length = o._length;
    copyElements(o);
    return *this;
  }

  CORBA::ULong maximum() const { return B; }
  CORBA::ULong length() const { return _length; }
  void length(CORBA::ULong n) {
    if (n <= B) _length = n;
  }

  CORBA::Double& operator[](CORBA::ULong i) { return _buffer[i]; }
  const CORBA::Double& operator[](CORBA::ULong i) const { return _buffer[i]; }

  CORBA::Double* buffer() const { return _buffer; }
  unsigned char release() const { return _release; }

  // Not limited by the bound: the ORB's allocator registered for this type.
  static CORBA::Double* allocbuf(CORBA::ULong n) {
    return static_cast<CORBA::Double*>(CORBA::_IT_vecAlloc(sizeof(CORBA::Double), n));
  }
  static void freebuf(CORBA::Double* p) {
    if (p) CORBA::_IT_vecFree(p);
  }
  static void* anyallocbuf(CORBA::ULong n) { return allocbuf(n); }
  static void anyfreebuf(void* p, CORBA::ULong, unsigned char release) {
    if (p && release) CORBA::_IT_vecFree(p);
  }

  void assignbuf(CORBA::ULong length, CORBA::Double* data, unsigned char release) {
    if (length > B) return;
    if (_release) freebuf(_buffer);
    _release = release;
    _buffer = data;
    _length = length;
    _maximum = B;
  }

  void encodeOp(CORBA::Request& r) const {
    if (r.targetProtocol() != 1) {
      const CORBA::Long b = static_cast<CORBA::Long>(B);
      r << b;
    }
    r << _length;
    if (_length) r.encodeDoubleArray(_buffer, _length);
  }

  void decodeOp(CORBA::Request& r) {
    // A caller's buffer is never written: take one of our own first.
    if ((!_release || !_buffer) && !adoptOwnBuffer()) {
      detail::failNoMemory(r);
      return;
    }
    CORBA::ULong n = 0;
    if (!readLength(r, n)) return;
    _length = n;
    if (n) {
      CORBA::Double* into = _buffer;
      r.decodeDoubleArray(into, n);
    }
  }

  void decodeInOutOp(CORBA::Request& r) {
    CORBA::ULong n = 0;
    if (!readLength(r, n)) return;
    if (n == 0) {
      _length = 0;
      return;
    }
    if (!_buffer && !adoptOwnBuffer()) {
      detail::failNoMemory(r);
      return;
    }
    r.decodeDoubleArray(_buffer, n);
    _length = n;
  }

 private:
  // The sender's bound (protocols other than 1) is read and dropped: only
  // the length is held against B.
  static bool readLength(CORBA::Request& r, CORBA::ULong& n) {
    if (r.targetProtocol() != 1) {
      CORBA::ULong senderBound = 0;
      r >> senderBound;
    }
    r >> n;
    if (r._failed()) return false;
    if (n > B) {
      r.makeRuntimeException4();
      return false;
    }
    return true;
  }

  bool adoptOwnBuffer() {
    CORBA::Double* fresh = allocbuf(B);
    if (!fresh) return false;
    if (_release) freebuf(_buffer);
    _buffer = fresh;
    _release = 1;
    return true;
  }

  void copyElements(const BoundedSequence& o) {
    for (CORBA::ULong i = 0; i < _length; ++i) _buffer[i] = o._buffer[i];
  }

  CORBA::ULong _maximum;
  CORBA::ULong _length;
  CORBA::Double* _buffer;
  unsigned char _release;
};

}  // namespace QOR
