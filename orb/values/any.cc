// The any: a type code and a value the any may own; putAny/getAny carry it
// as a CDR TypeCode followed by the value.
#include <cstring>
#include <string>

#include "orb/call/environment.h"
#include "orb/call/internal.h"
#include "orb/call/journal.h"
#include "orb/call/request.h"
#include "orb/objects/objects.h"
#include "orb/values/internal.h"
#include "orb/values/values.h"
#include "orb/wire/wire.h"

namespace CORBA {
using internal::TcKind;
using internal::TcNode;

struct AnyAccess {
  static void adopt(any& a, typeCode* tc, void* value, bool ownsTc) {
    a.free();
    a.m_tc = tc;
    a.m_value = value;
    a.m_release = 1;
    a.m_ownsTc = ownsTc;
  }
};

namespace {
TcKind kindOf(const typeCode* tc, bool& ok) {
  const TcNode* n = internal::nodeOf(tc);
  ok = n != nullptr;
  return n ? n->kind : TcKind::Long;
}

template <class T>
bool extract(const any& a, TcKind want, T& out) {
  bool ok;
  if (kindOf(a.type(), ok) != want || !ok || !a.value()) return false;
  out = *static_cast<const T*>(a.value());
  return true;
}

// A type code for text, shared when a live one exists, else owned by the any.
typeCode* typeCodeFor(const char* text, bool& owned) {
  if (typeCode* tc = internal::findTypeCode(text)) {
    owned = false;
    return tc;
  }
  owned = true;
  return internal::newOwnedTypeCode(text);
}
}  // namespace

any::any() = default;

any::any(TypeCode_ptr tc, void* value, Boolean release)
    : m_tc(tc), m_value(value), m_release(release) {}

any::any(const any& o) {
  if (!o.m_tc) return;
  if (o.m_ownsTc) {
    m_tc = typeCodeFor(o.m_tc->text(), m_ownsTc);
  } else {
    m_tc = o.m_tc;
  }
  const TcNode* n = internal::nodeOf(o.m_tc);
  if (n && o.m_value) {
    m_value = internal::copyValue(*n, o.m_value);
    m_release = m_value != nullptr;
  }
}

any& any::operator=(const any& o) {
  if (this == &o) return *this;
  any copy(o);
  free();
  m_tc = copy.m_tc;
  m_value = copy.m_value;
  m_release = copy.m_release;
  m_ownsTc = copy.m_ownsTc;
  copy.m_tc = nullptr;
  copy.m_value = nullptr;
  copy.m_release = 0;
  copy.m_ownsTc = false;
  return *this;
}

any::~any() { free(); }

void any::free() {
  if (m_release && m_value) {
    if (const TcNode* n = internal::nodeOf(m_tc)) internal::freeValue(*n, m_value);
  }
  if (m_ownsTc) delete m_tc;
  m_tc = nullptr;
  m_value = nullptr;
  m_release = 0;
  m_ownsTc = false;
}

void any::replace(TypeCode_ptr tc, void* value, Boolean release, Environment&) {
  if (tc == m_tc && value == m_value) {
    m_release = release;
    return;
  }
  free();
  m_tc = tc;
  m_value = value;
  m_release = release;
}

Boolean any::containsType(TypeCode_ptr tc) const {
  if (!tc || !m_tc) return 0;
  return tc == m_tc || std::strcmp(tc->text(), m_tc->text()) == 0;
}

void any::operator<<=(Short v) {
  replace(internal::builtinTypeCode("s"), new Short(v), 1, IT_chooseDefaultEnv());
}
void any::operator<<=(Long v) {
  replace(internal::builtinTypeCode("l"), new Long(v), 1, IT_chooseDefaultEnv());
}
void any::operator<<=(ULong v) {
  replace(internal::builtinTypeCode("ul"), new ULong(v), 1, IT_chooseDefaultEnv());
}
void any::operator<<=(Double v) {
  replace(internal::builtinTypeCode("d"), new Double(v), 1, IT_chooseDefaultEnv());
}
void any::operator<<=(const char* s) {
  replace(internal::builtinTypeCode("0"), new char*(string_dup(s ? s : "")), 1,
          IT_chooseDefaultEnv());
}

Boolean any::operator>>=(Short& v) const { return extract(*this, TcKind::Short, v); }
Boolean any::operator>>=(Long& v) const { return extract(*this, TcKind::Long, v); }
Boolean any::operator>>=(ULong& v) const { return extract(*this, TcKind::ULong, v); }
Boolean any::operator>>=(Double& v) const { return extract(*this, TcKind::Double, v); }
Boolean any::operator>>=(const char*& s) const {
  char* held;
  if (!extract(*this, TcKind::String, held)) return false;
  s = held;
  return true;
}

// ---------------------------------------------------------------- on the wire
namespace internal {

void putAnyImpl(Request& r, const any& a) {
  if (r._failed()) return;
  if (!a.type()) {
    r._out().putULong(0);  // tk_null: an empty any
    return;
  }
  const TcNode* n = nodeOf(a.type());
  if (!n) {
    failMarshal(r, MINOR_BAD_TYPECODE);
    return;
  }
  writeTypeCode(r._out(), *n);
  encodeValue(r, *n, a.value());
}

namespace {
// How deep the value being decoded on this thread already is. An any inside
// an any (directly, or through a sequence or a record's support function)
// starts below its container's type code instead of at zero, so the whole
// value has one depth budget.
thread_local int tl_valueDepth = 0;

class NestedValue {
 public:
  explicit NestedValue(int depth) : m_saved(tl_valueDepth) { tl_valueDepth = depth; }
  ~NestedValue() { tl_valueDepth = m_saved; }
  NestedValue(const NestedValue&) = delete;
  NestedValue& operator=(const NestedValue&) = delete;

 private:
  int m_saved;
};
}  // namespace

void getAnyImpl(Request& r, any& a) {
  if (r._failed()) return;
  std::string text;
  int deepest = tl_valueDepth;
  if (!readTypeCode(r._in(), text, tl_valueDepth, &deepest)) {
    failMarshal(r, r._in().minor());
    return;
  }
  if (text.empty()) {
    AnyAccess::adopt(a, nullptr, nullptr, false);
    return;
  }
  bool owned = false;
  typeCode* tc = typeCodeFor(text.c_str(), owned);
  const TcNode* n = nodeOf(tc);
  void* value = nullptr;
  if (n) {
    NestedValue nested(deepest + 1);
    value = decodeValue(r, *n);
  }
  if (!n) failMarshal(r, MINOR_BAD_TYPECODE);
  if (r._failed()) {
    if (owned) delete tc;
    return;
  }
  AnyAccess::adopt(a, tc, value, owned);
}

}  // namespace internal

void typeCode::putAny(Request& r, const Flags&, const any& a) {
  IT_journal("putAny");
  internal::putAnyImpl(r, a);
}

void typeCode::getAny(Request& r, const Flags&, any& a) {
  IT_journal("getAny");
  internal::getAnyImpl(r, a);
}

}  // namespace CORBA
