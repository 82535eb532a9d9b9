// Values held by anys and elements of the sequences inside them, handled by
// their parsed type code: construction, deep copy, release and CDR coding.
#include <cstring>
#include <new>

#include "orb/call/internal.h"
#include "orb/call/request.h"
#include "orb/objects/internal.h"
#include "orb/objects/objects.h"
#include "orb/transport/loopback.h"
#include "orb/values/internal.h"
#include "orb/values/values.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace internal {
namespace {

// Structs are handled through the support function registered for them.
AnySupportFn supportOf(const TcNode& n) { return findAnySupport(n.repoId.c_str()); }

size_t elemSize(const TcNode& n) {
  switch (n.kind) {
    case TcKind::Short:
    case TcKind::UShort: return 2;
    case TcKind::Long:
    case TcKind::ULong:
    case TcKind::Float:
    case TcKind::Enum: return 4;
    case TcKind::Double: return 8;
    case TcKind::Boolean:
    case TcKind::Octet: return 1;
    case TcKind::String: return sizeof(char*);
    case TcKind::ObjRef: return sizeof(Object*);
    case TcKind::Any: return sizeof(any);
    case TcKind::Sequence: return sizeof(SeqLayout);
    case TcKind::Struct: {
      AnySupportFn fn = supportOf(n);
      if (!fn) return 0;
      Request dummy;
      void* v = nullptr;
      return reinterpret_cast<size_t>(fn(dummy, v, nullptr, Flags(_ANY_SIZEOF), 0));
    }
  }
  return 0;
}

// The fewest bytes one element takes on the wire, to refuse counts early.
size_t minWireSize(const TcNode& n, int depth = 0) {
  switch (n.kind) {
    case TcKind::Boolean:
    case TcKind::Octet: return 1;
    case TcKind::Short:
    case TcKind::UShort: return 2;
    case TcKind::Long:
    case TcKind::ULong:
    case TcKind::Float:
    case TcKind::Enum:
    case TcKind::Any:
    case TcKind::Sequence: return 4;
    case TcKind::Double: return 8;
    case TcKind::String: return 5;
    case TcKind::ObjRef: return 8;
    case TcKind::Struct: {
      size_t sum = 0;
      if (depth < 8)
        for (const auto& f : n.fields) sum += minWireSize(*f.second, depth + 1);
      return sum ? sum : 1;
    }
  }
  return 1;
}

// ---------------------------------------------------------------- sequence buffers
void* allocBuffer(const TcNode& seq, ULong n) {
  if (n == 0) return nullptr;
  if (SeqBufferAllocatorFn fn = findSeqAllocator(seq.text.c_str())) return fn(n);
  const TcNode& e = *seq.element;
  switch (e.kind) {
    case TcKind::Struct: {
      AnySupportFn fn = supportOf(e);
      if (!fn) return nullptr;
      Request dummy;
      void* v = nullptr;
      fn(dummy, v, nullptr, Flags(_ANY_VECTOR_ALLOCATE), n);
      return v;
    }
    case TcKind::Any: {
      void* p = _IT_vecAlloc(sizeof(any), n);
      if (p)
        for (ULong i = 0; i < n; ++i) new (static_cast<any*>(p) + i) any();
      return p;
    }
    case TcKind::Sequence: {
      void* p = _IT_vecAlloc(sizeof(SeqLayout), n);
      if (p)
        for (ULong i = 0; i < n; ++i) static_cast<SeqLayout*>(p)[i] = SeqLayout{0, 0, nullptr, 1};
      return p;
    }
    default:
      return _IT_vecAlloc(elemSize(e), n);  // zeroed: null strings and references
  }
}

void freeBuffer(const TcNode& seq, void* buf, ULong n) {
  if (!buf) return;
  if (SeqDestructorFn fn = findSeqDestructor(seq.text.c_str())) {
    fn(buf, n, 1);
    return;
  }
  const TcNode& e = *seq.element;
  ULong count = _IT_vecNElems(buf);
  switch (e.kind) {
    case TcKind::Struct: {
      if (AnySupportFn fn = supportOf(e)) {
        Request dummy;
        fn(dummy, buf, nullptr, Flags(_ANY_VECTOR_DELETE), count);
        return;
      }
      break;
    }
    case TcKind::Any:
      for (ULong i = count; i-- > 0;) static_cast<any*>(buf)[i].~any();
      break;
    case TcKind::String:
      for (ULong i = count; i-- > 0;) string_free(static_cast<char**>(buf)[i]);
      break;
    case TcKind::ObjRef:
      for (ULong i = count; i-- > 0;) release(static_cast<Object**>(buf)[i]);
      break;
    case TcKind::Sequence:
      for (ULong i = count; i-- > 0;) {
        SeqLayout& s = static_cast<SeqLayout*>(buf)[i];
        if (s.release) freeBuffer(e, s.buffer, s.maximum);
      }
      break;
    default:
      break;
  }
  _IT_vecFree(buf);
}

void* elemAt(const TcNode& e, void* buf, ULong i, size_t size) {
  (void)e;
  return static_cast<char*>(buf) + size_t(i) * size;
}

void copyElem(const TcNode& n, void* dst, const void* src);
void encodeElem(Request& r, const TcNode& n, const void* slot);
void decodeElem(Request& r, const TcNode& n, void* slot);

// The buffer a sequence of n holding `length` elements needs. Only the
// library's own bounded types (their buffer functions are registered under
// the type code's text, their bounds are small and fixed) rely on a buffer of
// the whole bound; any other bound, a wire type code's above all, only limits
// the length and never sizes an allocation.
ULong capacityFor(const TcNode& n, ULong length) {
  if (n.bound && length < n.bound && findSeqAllocator(n.text.c_str())) return n.bound;
  return length;
}

void copySeq(const TcNode& n, SeqLayout& dst, const SeqLayout& src) {
  if (&dst == &src) return;
  if (dst.release) freeBuffer(n, dst.buffer, dst.maximum);
  dst = SeqLayout{0, 0, nullptr, 1};
  const ULong needed = capacityFor(n, src.length);
  const ULong capacity = src.maximum > needed ? src.maximum : needed;
  if (capacity == 0) return;
  void* buf = allocBuffer(n, capacity);
  if (!buf) return;
  size_t size = elemSize(*n.element);
  for (ULong i = 0; i < src.length; ++i)
    copyElem(*n.element, elemAt(*n.element, buf, i, size),
             elemAt(*n.element, src.buffer, i, size));
  dst.buffer = buf;
  dst.maximum = capacity;
  dst.length = src.length;
}

void copyElem(const TcNode& n, void* dst, const void* src) {
  switch (n.kind) {
    case TcKind::String: {
      char*& d = *static_cast<char**>(dst);
      char* copy = string_dup(*static_cast<char* const*>(src));
      string_free(d);
      d = copy;
      return;
    }
    case TcKind::ObjRef: {
      Object*& d = *static_cast<Object**>(dst);
      Object* s = *static_cast<Object* const*>(src);
      ObjectAccess::addRef(s);
      release(d);
      d = s;
      return;
    }
    case TcKind::Any:
      *static_cast<any*>(dst) = *static_cast<const any*>(src);
      return;
    case TcKind::Sequence:
      copySeq(n, *static_cast<SeqLayout*>(dst), *static_cast<const SeqLayout*>(src));
      return;
    case TcKind::Struct: {
      if (AnySupportFn fn = supportOf(n)) {
        Request dummy;
        void* v = const_cast<void*>(src);
        fn(dummy, v, dst, Flags(_ANY_ASSIGN), 0);
      }
      return;
    }
    default:
      std::memcpy(dst, src, elemSize(n));
  }
}

void encodeSeq(Request& r, const TcNode& n, const SeqLayout& s) {
  CdrWriter& w = r._out();
  if (RequestAccess::protocol(r) != 1) w.putULong(s.maximum);
  w.putULong(s.length);
  if (s.length == 0) return;
  const TcNode& e = *n.element;
  switch (e.kind) {
    case TcKind::Octet:
    case TcKind::Boolean: w.putOctets(s.buffer, s.length); return;
    case TcKind::Long: w.putLongs(static_cast<const Long*>(s.buffer), s.length); return;
    case TcKind::ULong:
    case TcKind::Enum: w.putULongs(static_cast<const ULong*>(s.buffer), s.length); return;
    case TcKind::Double: w.putDoubles(static_cast<const Double*>(s.buffer), s.length); return;
    default: {
      size_t size = elemSize(e);
      for (ULong i = 0; i < s.length && !r._failed(); ++i)
        encodeElem(r, e, elemAt(e, s.buffer, i, size));
    }
  }
}

void encodeElem(Request& r, const TcNode& n, const void* slot) {
  CdrWriter& w = r._out();
  switch (n.kind) {
    case TcKind::Short: w.putShort(*static_cast<const Short*>(slot)); return;
    case TcKind::UShort: w.putUShort(*static_cast<const UShort*>(slot)); return;
    case TcKind::Long: w.putLong(*static_cast<const Long*>(slot)); return;
    case TcKind::ULong:
    case TcKind::Enum: w.putULong(*static_cast<const ULong*>(slot)); return;
    case TcKind::Float: w.putFloat(*static_cast<const Float*>(slot)); return;
    case TcKind::Double: w.putDouble(*static_cast<const Double*>(slot)); return;
    case TcKind::Boolean:
    case TcKind::Octet: w.putOctet(*static_cast<const Octet*>(slot)); return;
    case TcKind::String: w.putString(*static_cast<char* const*>(slot)); return;
    case TcKind::ObjRef: {
      Object* o = *static_cast<Object* const*>(slot);
      if (is_nil(o) || !o->_pptr())
        IT_writeObjRef(w, nullptr);
      else
        IT_writeObjRef(w, &o->_pptr()->_reference());
      return;
    }
    case TcKind::Any: putAnyImpl(r, *static_cast<const any*>(slot)); return;
    case TcKind::Sequence: encodeSeq(r, n, *static_cast<const SeqLayout*>(slot)); return;
    case TcKind::Struct: {
      AnySupportFn fn = supportOf(n);
      if (!fn) {
        failMarshal(r, MINOR_BAD_TYPECODE);
        return;
      }
      void* v = const_cast<void*>(slot);
      fn(r, v, nullptr, Flags(ARG_IN), 0);
      return;
    }
  }
}

void decodeSeq(Request& r, const TcNode& n, SeqLayout& s) {
  CdrReader& in = r._in();
  ULong max = 0, len = 0;
  if (RequestAccess::protocol(r) != 1 && !in.getULong(max)) return failMarshal(r, in.minor());
  if (!in.getULong(len)) return failMarshal(r, in.minor());
  const TcNode& e = *n.element;
  if (n.bound && len > n.bound) return failMarshal(r, MINOR_BOUND);
  if (!r._canHold(len, minWireSize(e))) return;
  const ULong capacity = capacityFor(n, len);
  void* buf = allocBuffer(n, capacity);
  if (capacity && !buf) return failMarshal(r, MINOR_NO_MEMORY);
  bool ok = true;
  switch (e.kind) {
    case TcKind::Octet:
    case TcKind::Boolean: ok = in.getOctets(buf, len); break;
    case TcKind::Long: ok = in.getLongs(static_cast<Long*>(buf), len); break;
    case TcKind::ULong:
    case TcKind::Enum: ok = in.getULongs(static_cast<ULong*>(buf), len); break;
    case TcKind::Double: ok = in.getDoubles(static_cast<Double*>(buf), len); break;
    default: {
      size_t size = elemSize(e);
      for (ULong i = 0; i < len && !r._failed(); ++i) decodeElem(r, e, elemAt(e, buf, i, size));
    }
  }
  if (!ok) failMarshal(r, in.minor());
  if (r._failed()) {
    freeBuffer(n, buf, capacity);
    return;
  }
  if (s.release) freeBuffer(n, s.buffer, s.maximum);
  s = SeqLayout{capacity, len, buf, 1};
}

void decodeElem(Request& r, const TcNode& n, void* slot) {
  if (r._failed()) return;
  CdrReader& in = r._in();
  bool ok = true;
  switch (n.kind) {
    case TcKind::Short: ok = in.getShort(*static_cast<Short*>(slot)); break;
    case TcKind::UShort: ok = in.getUShort(*static_cast<UShort*>(slot)); break;
    case TcKind::Long: ok = in.getLong(*static_cast<Long*>(slot)); break;
    case TcKind::ULong:
    case TcKind::Enum: ok = in.getULong(*static_cast<ULong*>(slot)); break;
    case TcKind::Float: ok = in.getFloat(*static_cast<Float*>(slot)); break;
    case TcKind::Double: ok = in.getDouble(*static_cast<Double*>(slot)); break;
    case TcKind::Boolean:
    case TcKind::Octet: ok = in.getOctet(*static_cast<Octet*>(slot)); break;
    case TcKind::String: {
      char* s;
      if ((ok = in.getString(s))) {
        char*& d = *static_cast<char**>(slot);
        string_free(d);
        d = s;
      }
      break;
    }
    case TcKind::ObjRef: {
      void* o = decodeObjRefImpl(r, "CORBA::Object");
      if (!r._failed()) {
        Object*& d = *static_cast<Object**>(slot);
        release(d);
        d = static_cast<Object*>(o);
      }
      return;
    }
    case TcKind::Any: getAnyImpl(r, *static_cast<any*>(slot)); return;
    case TcKind::Sequence: decodeSeq(r, n, *static_cast<SeqLayout*>(slot)); return;
    case TcKind::Struct: {
      AnySupportFn fn = supportOf(n);
      if (!fn) return failMarshal(r, MINOR_BAD_TYPECODE);
      void* v = slot;
      fn(r, v, nullptr, Flags(ARG_OUT), 0);
      return;
    }
  }
  if (!ok) failMarshal(r, in.minor());
}

// A default value on the heap (not for structs: their records come from
// their support function).
void* newValue(const TcNode& n) {
  switch (n.kind) {
    case TcKind::Short: return new Short(0);
    case TcKind::UShort: return new UShort(0);
    case TcKind::Long: return new Long(0);
    case TcKind::ULong:
    case TcKind::Enum: return new ULong(0);
    case TcKind::Float: return new Float(0);
    case TcKind::Double: return new Double(0);
    case TcKind::Boolean:
    case TcKind::Octet: return new Octet(0);
    case TcKind::String: return new char*(nullptr);
    case TcKind::ObjRef: return new Object*(nullptr);
    case TcKind::Any: return new any();
    case TcKind::Sequence: {
      void* p = ::operator new(sizeof(SeqLayout));
      *static_cast<SeqLayout*>(p) = SeqLayout{0, 0, nullptr, 1};
      return p;
    }
    case TcKind::Struct: return nullptr;
  }
  return nullptr;
}

}  // namespace

void freeValue(const TcNode& n, void* v) {
  if (!v) return;
  switch (n.kind) {
    case TcKind::Short: delete static_cast<Short*>(v); return;
    case TcKind::UShort: delete static_cast<UShort*>(v); return;
    case TcKind::Long: delete static_cast<Long*>(v); return;
    case TcKind::ULong:
    case TcKind::Enum: delete static_cast<ULong*>(v); return;
    case TcKind::Float: delete static_cast<Float*>(v); return;
    case TcKind::Double: delete static_cast<Double*>(v); return;
    case TcKind::Boolean:
    case TcKind::Octet: delete static_cast<Octet*>(v); return;
    case TcKind::String: {
      char** h = static_cast<char**>(v);
      string_free(*h);
      delete h;
      return;
    }
    case TcKind::ObjRef: {
      Object** h = static_cast<Object**>(v);
      release(*h);
      delete h;
      return;
    }
    case TcKind::Any: delete static_cast<any*>(v); return;
    case TcKind::Sequence: {
      SeqLayout* s = static_cast<SeqLayout*>(v);
      if (s->release) freeBuffer(n, s->buffer, s->maximum);
      ::operator delete(v);
      return;
    }
    case TcKind::Struct: {
      if (AnySupportFn fn = supportOf(n)) {
        Request dummy;
        fn(dummy, v, nullptr, Flags(_ANY_DELETE), 0);
      }
      return;
    }
  }
}

void* copyValue(const TcNode& n, const void* v) {
  if (!v) return nullptr;
  if (n.kind == TcKind::Struct) {
    AnySupportFn fn = supportOf(n);
    if (!fn) return nullptr;
    Request dummy;
    void* src = const_cast<void*>(v);
    return fn(dummy, src, nullptr, Flags(_ANY_ASSIGN), 0);
  }
  void* copy = newValue(n);
  if (copy) copyElem(n, copy, v);
  return copy;
}

void encodeValue(Request& r, const TcNode& n, const void* v) {
  if (!v) {
    failMarshal(r, MINOR_BAD_TYPECODE);  // a typed any without its value
    return;
  }
  encodeElem(r, n, v);
}

void* decodeValue(Request& r, const TcNode& n) {
  if (r._failed()) return nullptr;
  if (n.kind == TcKind::Struct) {
    AnySupportFn fn = supportOf(n);
    if (!fn) {
      failMarshal(r, MINOR_BAD_TYPECODE);
      return nullptr;
    }
    void* v = nullptr;
    fn(r, v, nullptr, Flags(ARG_OUT), 0);
    if (r._failed()) {
      freeValue(n, v);
      return nullptr;
    }
    return v;
  }
  void* v = newValue(n);
  decodeElem(r, n, v);
  if (r._failed()) {
    freeValue(n, v);
    return nullptr;
  }
  return v;
}

}  // namespace internal
}  // namespace CORBA
