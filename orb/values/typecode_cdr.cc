// Standard CDR TypeCodes, as anys carry them on the wire: written from the
// parsed form, read into the text form within the value depth budget.
#include <string>

#include "orb/values/internal.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace internal {
namespace {

// CDR TCKind values.
enum : ULong {
  tk_null = 0, tk_short = 2, tk_long = 3, tk_ushort = 4, tk_ulong = 5, tk_float = 6,
  tk_double = 7, tk_boolean = 8, tk_octet = 10, tk_any = 11, tk_objref = 14, tk_struct = 15,
  tk_enum = 17, tk_string = 18, tk_sequence = 19
};

void putEncapsulation(CdrWriter& w, const CdrWriter& e) {
  w.putULong(static_cast<ULong>(e.size()));
  w.putOctets(e.data(), e.size());
}

}  // namespace

void writeTypeCode(CdrWriter& w, const TcNode& n) {
  switch (n.kind) {
    case TcKind::Short: w.putULong(tk_short); return;
    case TcKind::UShort: w.putULong(tk_ushort); return;
    case TcKind::Long: w.putULong(tk_long); return;
    case TcKind::ULong: w.putULong(tk_ulong); return;
    case TcKind::Float: w.putULong(tk_float); return;
    case TcKind::Double: w.putULong(tk_double); return;
    case TcKind::Boolean: w.putULong(tk_boolean); return;
    case TcKind::Octet: w.putULong(tk_octet); return;
    case TcKind::Any: w.putULong(tk_any); return;
    case TcKind::String:
      w.putULong(tk_string);
      w.putULong(0);
      return;
    case TcKind::ObjRef: {
      w.putULong(tk_objref);
      CdrWriter e;
      e.putOctet(1);
      e.putString(n.repoId.c_str());
      e.putString(n.name.c_str());
      putEncapsulation(w, e);
      return;
    }
    case TcKind::Struct: {
      w.putULong(tk_struct);
      CdrWriter e;
      e.putOctet(1);
      e.putString(n.repoId.c_str());
      e.putString(n.name.c_str());
      e.putULong(static_cast<ULong>(n.fields.size()));
      for (const auto& f : n.fields) {
        e.putString(f.first.c_str());
        writeTypeCode(e, *f.second);
      }
      putEncapsulation(w, e);
      return;
    }
    case TcKind::Enum: {
      w.putULong(tk_enum);
      CdrWriter e;
      e.putOctet(1);
      e.putString(n.repoId.c_str());
      e.putString(n.name.c_str());
      e.putULong(static_cast<ULong>(n.enumerators.size()));
      for (const auto& name : n.enumerators) e.putString(name.c_str());
      putEncapsulation(w, e);
      return;
    }
    case TcKind::Sequence: {
      w.putULong(tk_sequence);
      CdrWriter e;
      e.putOctet(1);
      writeTypeCode(e, *n.element);
      e.putULong(n.bound);
      putEncapsulation(w, e);
      return;
    }
  }
}

namespace {
// Opens the encapsulation that follows in r; false with r failed.
bool openEncapsulation(CdrReader& r, CdrReader& e) {
  ULong len;
  if (!r.getULong(len) || !r.canHold(len, 1)) return false;
  if (len == 0) {
    r.fail(MINOR_BAD_TYPECODE);
    return false;
  }
  const Octet* p = r._cursor();
  r.skip(len);
  e.reset(p, len, p[0] != 0);
  Octet order;
  e.getOctet(order);
  return true;
}

bool appendString(CdrReader& e, std::string& text) {
  const char* s;
  ULong len;
  if (!e.getStringView(s, len)) return false;
  text.append(s, len);
  return true;
}

// Passes a failure inside an encapsulation on to the outer reader.
bool closeEncapsulation(CdrReader& r, CdrReader& e, bool ok) {
  if (!ok || e.failed()) {
    r.fail(e.failed() ? e.minor() : MINOR_BAD_TYPECODE);
    return false;
  }
  return true;
}
}  // namespace

namespace {
bool readAt(CdrReader& r, std::string& text, int depth, bool top, int& deepest) {
  if (depth > kMaxValueDepth) {
    r.fail(MINOR_BAD_TYPECODE);
    return false;
  }
  if (depth > deepest) deepest = depth;
  ULong kind;
  if (!r.getULong(kind)) return false;
  switch (kind) {
    case tk_null:
      if (top) return true;  // an empty any
      break;
    case tk_short: text += "s"; return true;
    case tk_ushort: text += "us"; return true;
    case tk_long: text += "l"; return true;
    case tk_ulong: text += "ul"; return true;
    case tk_float: text += "f"; return true;
    case tk_double: text += "d"; return true;
    case tk_boolean: text += "b"; return true;
    case tk_octet: text += "o"; return true;
    case tk_any: text += "a"; return true;
    case tk_string: {
      ULong bound;
      if (!r.getULong(bound)) return false;
      text += "0";
      return true;
    }
    case tk_objref: {
      CdrReader e;
      if (!openEncapsulation(r, e)) return false;
      text += "O#";
      bool ok = appendString(e, text);
      text += "~";
      ok = ok && appendString(e, text);
      return closeEncapsulation(r, e, ok);
    }
    case tk_struct: {
      CdrReader e;
      if (!openEncapsulation(r, e)) return false;
      text += "R#";
      bool ok = appendString(e, text);
      text += "~";
      ok = ok && appendString(e, text);
      text += "~";
      ULong count = 0;
      ok = ok && e.getULong(count) && e.canHold(count, 9);
      for (ULong i = 0; ok && i < count; ++i) {
        if (i) text += ",";
        ok = appendString(e, text);
        text += "{";
        ok = ok && readAt(e, text, depth + 1, false, deepest);
        text += "}";
      }
      return closeEncapsulation(r, e, ok);
    }
    case tk_enum: {
      CdrReader e;
      if (!openEncapsulation(r, e)) return false;
      text += "E#";
      bool ok = appendString(e, text);
      text += "~";
      ok = ok && appendString(e, text);
      text += "~";
      ULong count = 0;
      ok = ok && e.getULong(count) && e.canHold(count, 5);
      for (ULong i = 0; ok && i < count; ++i) {
        if (i) text += ",";
        ok = appendString(e, text);
      }
      return closeEncapsulation(r, e, ok);
    }
    case tk_sequence: {
      CdrReader e;
      if (!openEncapsulation(r, e)) return false;
      text += "S{";
      bool ok = readAt(e, text, depth + 1, false, deepest);
      ULong bound = 0;
      ok = ok && e.getULong(bound);
      text += "},";
      text += std::to_string(bound);
      return closeEncapsulation(r, e, ok);
    }
    default:
      break;
  }
  r.fail(MINOR_BAD_TYPECODE);
  return false;
}
}  // namespace

bool readTypeCode(CdrReader& r, std::string& text, int depth, int* deepest) {
  int reached = depth;
  const bool ok = readAt(r, text, depth, true, reached);
  if (deepest) *deepest = reached;
  return ok;
}

}  // namespace internal
}  // namespace CORBA
