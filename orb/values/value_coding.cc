// Values held by anys and elements of the sequences inside them, written to
// and read from a request's CDR by their parsed type code.
#include "orb/call/internal.h"
#include "orb/call/request.h"
#include "orb/objects/objects.h"
#include "orb/values/internal.h"
#include "orb/values/values.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace internal {
namespace {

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

void encodeElem(Request& r, const TcNode& n, const void* slot);
void decodeElem(Request& r, const TcNode& n, void* slot);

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
      IT_writeObject(w, *static_cast<Object* const*>(slot));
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

}  // namespace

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
