// Values held by anys and elements of the sequences inside them, handled by
// their parsed type code: construction, sequence buffers, deep copy, release.
#include <cstring>
#include <new>

#include "orb/call/request.h"
#include "orb/objects/internal.h"
#include "orb/objects/objects.h"
#include "orb/values/internal.h"
#include "orb/values/values.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace internal {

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

// The buffer a sequence of n holding `length` elements needs. Only the
// library's own bounded types (their buffer functions are registered under
// the type code's text, their bounds are small and fixed) rely on a buffer of
// the whole bound; any other bound, a wire type code's above all, only limits
// the length and never sizes an allocation.
ULong capacityFor(const TcNode& n, ULong length) {
  if (n.bound && length < n.bound && findSeqAllocator(n.text.c_str())) return n.bound;
  return length;
}

namespace {

void copyElem(const TcNode& n, void* dst, const void* src);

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

}  // namespace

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

}  // namespace internal
}  // namespace CORBA
