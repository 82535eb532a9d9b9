// Unbounded IDL sequences: one class template for every element kind, its
// owning holder and its any operators.
//
// The layout (maximum, length, buffer, release; no virtual table) is relied on
// by the runtime's any code, which handles a sequence held in an any through
// that header and the buffer functions registered for its type code.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "orb/CORBA.h"

namespace QOR {

namespace detail {

// Counted arrays of the ORB. Class elements are built in index order when the
// array is made and destroyed from the last one before it is freed; scalars
// are left as the ORB hands them out.
template <class T>
T* vecNew(CORBA::ULong n) {
  void* raw = CORBA::_IT_vecAlloc(sizeof(T), n);
  if (!raw) return nullptr;
  T* p = static_cast<T*>(raw);
  if constexpr (std::is_class_v<T>) {
    CORBA::ULong built = 0;
    try {
      for (; built < n; ++built) new (p + built) T();
    } catch (...) {
      while (built > 0) p[--built].~T();
      CORBA::_IT_vecFree(raw);
      throw;
    }
  }
  return p;
}

template <class T>
void vecDelete(T* p) {
  if (!p) return;
  if constexpr (std::is_class_v<T>) {
    for (CORBA::ULong i = CORBA::_IT_vecNElems(p); i > 0; --i) p[i - 1].~T();
  }
  CORBA::_IT_vecFree(p);
}

// The runtime's report of an allocation that failed while decoding.
inline void failNoMemory(CORBA::Request& r) {
  r._fail(new CORBA::MARSHAL(CORBA::MINOR_NO_MEMORY));
}

}  // namespace detail

// Element codecs. Each one says how a run of elements travels and the fewest
// octets one element can take on the wire, which bounds a count read from a
// reply before anything is allocated for it.
struct ElemCoded {
  static constexpr size_t minWireSize = 1;
  template <class T>
  static void encode(CORBA::Request& r, const T* p, CORBA::ULong n) {
    for (CORBA::ULong i = 0; i < n; ++i) p[i].encodeOp(r);
  }
  template <class T>
  static void decode(CORBA::Request& r, T* p, CORBA::ULong n) {
    for (CORBA::ULong i = 0; i < n && !r._failed(); ++i) p[i].decodeOp(r);
  }
  template <class T>
  static void decodeInOut(CORBA::Request& r, T* p, CORBA::ULong n) {
    for (CORBA::ULong i = 0; i < n && !r._failed(); ++i) p[i].decodeInOutOp(r);
  }
};

struct ElemLong {
  static constexpr size_t minWireSize = sizeof(CORBA::Long);
  static void encode(CORBA::Request& r, const CORBA::Long* p, CORBA::ULong n) {
    r.encodeLongArray(p, n);
  }
  static void decode(CORBA::Request& r, CORBA::Long* p, CORBA::ULong n) {
    r.decodeLongArray(p, n);
  }
  static void decodeInOut(CORBA::Request& r, CORBA::Long* p, CORBA::ULong n) {
    r.decodeLongArray(p, n);
  }
};

struct ElemULong {
  static constexpr size_t minWireSize = sizeof(CORBA::ULong);
  static void encode(CORBA::Request& r, const CORBA::ULong* p, CORBA::ULong n) {
    r.encodeULongArray(p, n);
  }
  static void decode(CORBA::Request& r, CORBA::ULong* p, CORBA::ULong n) {
    r.decodeULongArray(p, n);
  }
  static void decodeInOut(CORBA::Request& r, CORBA::ULong* p, CORBA::ULong n) {
    r.decodeULongArray(p, n);
  }
};

struct ElemAny {
  static constexpr size_t minWireSize = 1;
  static void encode(CORBA::Request& r, const CORBA::any* p, CORBA::ULong n) {
    for (CORBA::ULong i = 0; i < n; ++i) CORBA::typeCode::putAny(r, CORBA::Flags(CORBA::ARG_IN), p[i]);
  }
  static void decode(CORBA::Request& r, CORBA::any* p, CORBA::ULong n) {
    for (CORBA::ULong i = 0; i < n && !r._failed(); ++i)
      CORBA::typeCode::getAny(r, CORBA::Flags(CORBA::ARG_OUT), p[i]);
  }
  static void decodeInOut(CORBA::Request& r, CORBA::any* p, CORBA::ULong n) {
    for (CORBA::ULong i = 0; i < n && !r._failed(); ++i)
      CORBA::typeCode::getAny(r, CORBA::Flags(CORBA::ARG_INOUT), p[i]);
  }
};

template <class T, class Codec>
class Sequence {
  static_assert(!std::is_same_v<Codec, ElemLong> || std::is_same_v<T, CORBA::Long>,
                "ElemLong carries CORBA::Long elements");
  static_assert(!std::is_same_v<Codec, ElemULong> || std::is_same_v<T, CORBA::ULong>,
                "ElemULong carries CORBA::ULong elements");
  static_assert(!std::is_same_v<Codec, ElemAny> || std::is_same_v<T, CORBA::any>,
                "ElemAny carries CORBA::any elements");

 public:
  typedef T ElementType;

  Sequence() : _maximum(0), _length(0), _buffer(nullptr), _release(1) {}

  explicit Sequence(CORBA::ULong max) : _maximum(0), _length(0), _buffer(allocbuf(max)), _release(1) {
    if (_buffer) _maximum = max;
  }

  Sequence(CORBA::ULong max, CORBA::ULong length, T* data, unsigned char release = 0)
      : _maximum(max), _length(length), _buffer(data), _release(release) {}

  Sequence(const Sequence& o) : _maximum(0), _length(0), _buffer(allocbuf(o._maximum)), _release(1) {
    if (!_buffer) return;
    _maximum = o._maximum;
    _length = o._length;
    copyElements(o._buffer, _length);
  }

  ~Sequence() {
    if (_release) freebuf(_buffer);
  }

  Sequence& operator=(const Sequence& o) {
    if (this == &o) return *this;
    if (!_release || o._maximum > _maximum) {
      T* fresh = allocbuf(o._maximum);
      if (_release) freebuf(_buffer);
      _buffer = fresh;
      _release = 1;
      _maximum = fresh ? o._maximum : 0;
      if (!fresh) {
        _length = 0;
        return *this;
      }
    }
    _length = o._length;
    copyElements(o._buffer, _length);
    return *this;
  }

  CORBA::ULong maximum() const { return _maximum; }
  CORBA::ULong length() const { return _length; }

  void length(CORBA::ULong n) {
    if (n <= _maximum) {
      _length = n;
      return;
    }
    T* fresh = allocbuf(n);
    if (!fresh) return;  // nothing changes when the ORB has no memory
    for (CORBA::ULong i = 0; i < _length; ++i) fresh[i] = _buffer[i];
    if (_release) freebuf(_buffer);
    _buffer = fresh;
    _release = 1;
    _maximum = _length = n;
  }

  T& operator[](CORBA::ULong i) { return _buffer[i]; }
  const T& operator[](CORBA::ULong i) const { return _buffer[i]; }

  T* buffer() const { return _buffer; }
  unsigned char release() const { return _release; }

  static T* allocbuf(CORBA::ULong n) { return detail::vecNew<T>(n); }
  static void freebuf(T* p) { detail::vecDelete(p); }
  static void* anyallocbuf(CORBA::ULong n) { return allocbuf(n); }
  static void anyfreebuf(void* p, CORBA::ULong, unsigned char release) {
    if (p && release) freebuf(static_cast<T*>(p));
  }

  void assignbuf(CORBA::ULong max, CORBA::ULong length, T* data, unsigned char release) {
    if (_release) freebuf(_buffer);
    _maximum = max;
    _length = length;
    _buffer = data;
    _release = release;
  }

  void encodeOp(CORBA::Request& r) const {
    if (r.targetProtocol() != 1) r << _maximum;
    r << _length;
    if (_length) Codec::encode(r, _buffer, _length);
  }

  // Makes this sequence a fresh copy of what is on the wire.
  void decodeOp(CORBA::Request& r) {
    if (_release) freebuf(_buffer);
    _buffer = nullptr;
    _release = 1;
    _maximum = _length = 0;

    CORBA::ULong senderMax = 0, n = 0;
    if (r.targetProtocol() != 1) r >> senderMax;
    r >> n;
    if (n == 0 || r._failed()) return;
    // The count comes from the peer: check it against the bytes left before
    // allocating for it.
    if (!r._canHold(n, Codec::minWireSize)) return;
    T* fresh = allocbuf(n);
    if (!fresh) {
      detail::failNoMemory(r);
      return;
    }
    _buffer = fresh;
    _maximum = _length = n;
    Codec::decode(r, _buffer, n);
  }

  // Decodes into the existing sequence, reusing its buffer when it is owned
  // and large enough.
  void decodeInOutOp(CORBA::Request& r) {
    const bool standard = r.targetProtocol() == 1;
    CORBA::ULong senderMax = 0, n = 0;
    if (!standard) r >> senderMax;
    r >> n;
    if (r._failed()) return;
    if (n == 0) {
      _length = 0;
      return;
    }
    CORBA::ULong needed = standard ? n : senderMax;
    if (n > needed) {
      r.makeRuntimeException4();
      return;
    }
    if (!r._canHold(n, Codec::minWireSize)) return;
    // The sender's maximum is only a capacity. One beyond the bytes left is
    // no count we allocate for: the buffer is then sized to the length.
    if (needed > n && r._in().remaining() < needed) needed = n;
    if (!_release || needed > _maximum) {
      T* fresh = allocbuf(needed);
      if (!fresh) {
        detail::failNoMemory(r);
        return;
      }
      if (_release) freebuf(_buffer);
      _buffer = fresh;
      _maximum = needed;
      _release = 1;
    }
    Codec::decodeInOut(r, _buffer, n);
    _length = n;
  }

 private:
  void copyElements(const T* from, CORBA::ULong n) {
    for (CORBA::ULong i = 0; i < n; ++i) _buffer[i] = from[i];
  }

  CORBA::ULong _maximum;
  CORBA::ULong _length;
  T* _buffer;
  unsigned char _release;
};

namespace detail {

// Owning holder of one heap value (the _var classes of sequences and records).
template <class T>
class VarBase {
 public:
  VarBase() = default;
  VarBase(T* p) : m_ptr(p) {}
  VarBase(const VarBase& o) : m_ptr(copyOf(o.m_ptr)) {}
  ~VarBase() { delete m_ptr; }

  VarBase& operator=(T* p) {
    if (p != m_ptr) {
      delete m_ptr;
      m_ptr = p;
    }
    return *this;
  }
  // An empty source leaves the held value in place.
  VarBase& operator=(const VarBase& o) {
    if (!o.m_ptr || &o == this) return *this;
    T* copy = copyOf(o.m_ptr);
    delete m_ptr;
    m_ptr = copy;
    return *this;
  }

  T in() const { return *m_ptr; }
  T& inOut() { return *m_ptr; }
  const T& inOut() const { return *m_ptr; }
  T*& out() { return m_ptr; }
  T* ret() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  bool operator!() const { return m_ptr == nullptr; }

  operator T&() { return *m_ptr; }
  operator const T&() const { return *m_ptr; }
  operator T*&() { return m_ptr; }
  operator T* const&() const { return m_ptr; }

 protected:
  static T* copyOf(const T* p) {
    if (!p) return nullptr;
    T* copy = new T();
    *copy = *p;
    return copy;
  }

  T* m_ptr = nullptr;
};

}  // namespace detail

template <class S>
class SeqVar : public detail::VarBase<S> {
  typedef detail::VarBase<S> Base;

 public:
  SeqVar() = default;
  SeqVar(S* p) : Base(p) {}
  SeqVar(const SeqVar& o) = default;
  SeqVar& operator=(S* p) {
    Base::operator=(p);
    return *this;
  }
  SeqVar& operator=(const SeqVar& o) {
    Base::operator=(o);
    return *this;
  }

  auto& operator[](CORBA::ULong i) { return (*this->m_ptr)[i]; }
  const auto& operator[](CORBA::ULong i) const { return (*static_cast<const S*>(this->m_ptr))[i]; }
};

// operator<<= body: the any owns a copy of s under the sequence class's own type code.
template <class S>
void insertSeq(CORBA::any& a, const S& s, CORBA::TypeCode_ptr tc) {
  a.replace(tc, new S(s), 1, CORBA::IT_chooseDefaultEnv());
}

// operator>>= body: s points at the sequence the any keeps owning.
template <class S>
CORBA::Boolean extractSeq(const CORBA::any& a, S*& s, CORBA::TypeCode_ptr tc) {
  if (!a.containsType(tc)) return 0;
  s = static_cast<S*>(a.value());
  return 1;
}

}  // namespace QOR
