// Records (IDL structs) and enumerations: field codecs, the any-support
// function the ORB calls for a record held in an any, the owning holder and
// the any operators.
#pragma once

#include <cstdint>
#include <type_traits>

#include "orb/CORBA.h"
#include "qor/sequence.h"

namespace QOR {

namespace detail {

template <class F>
constexpr bool isScalarField = std::is_same_v<F, CORBA::Long> || std::is_same_v<F, CORBA::ULong> ||
                               std::is_same_v<F, CORBA::Short> || std::is_same_v<F, CORBA::UShort> ||
                               std::is_same_v<F, CORBA::Float> || std::is_same_v<F, CORBA::Double> ||
                               std::is_same_v<F, unsigned char>;

}  // namespace detail

// One field in its wire form. Strings travel unbounded, enumerations as
// unsigned longs, records and sequences through their own codecs.
template <class F>
void encodeField(CORBA::Request& r, const F& f) {
  if constexpr (std::is_same_v<F, CORBA::String_mgr>) {
    r.encodeStringOp(f.in(), 0);
  } else if constexpr (std::is_enum_v<F>) {
    const CORBA::ULong v = static_cast<CORBA::ULong>(f);
    r << v;
  } else if constexpr (detail::isScalarField<F>) {
    r << f;
  } else {
    f.encodeOp(r);
  }
}

template <class F>
void decodeField(CORBA::Request& r, F& f) {
  if constexpr (std::is_same_v<F, CORBA::String_mgr>) {
    char* text = nullptr;
    r.decodeStringOp(text);
    f = text;  // adopts
  } else if constexpr (std::is_enum_v<F>) {
    CORBA::ULong v = static_cast<CORBA::ULong>(f);
    r >> v;
    f = static_cast<F>(v);
  } else if constexpr (detail::isScalarField<F>) {
    r >> f;
  } else {
    f.decodeOp(r);
  }
}

template <class F>
void decodeInOutField(CORBA::Request& r, F& f) {
  if constexpr (std::is_same_v<F, CORBA::String_mgr>) {
    // The runtime frees or reuses the old text and hands back the new one.
    char* text = f._retn();
    r.decodeInOutStrOp(text, 0);
    f = text;  // adopts
  } else if constexpr (std::is_enum_v<F>) {
    decodeField(r, f);
  } else if constexpr (detail::isScalarField<F>) {
    r >> f;
  } else {
    f.decodeInOutOp(r);
  }
}

// The body of every record's IT_anySupport: the ORB asks for one operation on
// a record held in an any, selected by the first flag bit found in this order.
template <class T>
void* anySupport(CORBA::Request& r, void*& value, void* target, const CORBA::Flags& f, CORBA::ULong n) {
  const CORBA::ULong bits = f.value();
  const auto has = [bits](int flag) { return (bits & static_cast<CORBA::ULong>(flag)) != 0; };
  const auto decodeOut = [&r, &value]() {
    T* rec = value ? static_cast<T*>(value) : new T();
    rec->decodeOp(r);
    value = rec;
  };

  if ((bits & CORBA::ARG_INOUT) == static_cast<CORBA::ULong>(CORBA::ARG_INOUT)) {
    T* rec = value ? static_cast<T*>(value) : new T();
    rec->decodeInOutOp(r);
    value = rec;
    return nullptr;
  }
  if (has(CORBA::ARG_IN)) {
    static_cast<const T*>(value)->encodeOp(r);
    return nullptr;
  }
  if (has(CORBA::ARG_OUT)) {
    decodeOut();
    return nullptr;
  }
  if (has(CORBA::_ANY_ASSIGN)) {
    T* dest = target ? static_cast<T*>(target) : new T();
    if (value && dest != value) *dest = *static_cast<const T*>(value);
    return dest;
  }
  if (has(CORBA::_ANY_DELETE)) {
    if (target) {
      // The ORB owns the storage; only the record's own members go.
      if (value) static_cast<T*>(value)->~T();
    } else if (value) {
      delete static_cast<T*>(value);
    }
    return nullptr;
  }
  if (has(CORBA::_ANY_SIZEOF)) return reinterpret_cast<void*>(static_cast<std::uintptr_t>(sizeof(T)));
  if (has(CORBA::_ANY_VECTOR_DELETE)) {
    detail::vecDelete(static_cast<T*>(value));
    return nullptr;
  }
  if (has(CORBA::_ANY_VECTOR_ALLOCATE)) {
    value = detail::vecNew<T>(n);
    return nullptr;
  }
  if (bits != 0) return nullptr;
  decodeOut();
  return nullptr;
}

template <class T>
class RecordVar : public detail::VarBase<T> {
  typedef detail::VarBase<T> Base;

 public:
  RecordVar() = default;
  RecordVar(T* p) : Base(p) {}
  RecordVar(const RecordVar& o) = default;
  RecordVar& operator=(T* p) {
    Base::operator=(p);
    return *this;
  }
  RecordVar& operator=(const RecordVar& o) {
    Base::operator=(o);
    return *this;
  }
};

// operator<<= body: the any owns a heap copy of v.
template <class T>
void insertRecord(CORBA::any& a, const T& v, CORBA::TypeCode_ptr tc) {
  a.replace(tc, new T(v), 1, CORBA::IT_chooseDefaultEnv());
}

// operator>>= body: v points at the record the any keeps owning.
template <class T>
CORBA::Boolean extractRecord(const CORBA::any& a, T*& v, CORBA::TypeCode_ptr tc) {
  if (!a.containsType(tc)) return 0;
  v = static_cast<T*>(a.value());
  return 1;
}

// Enumerations live in an any as a heap unsigned long.
template <class E>
void insertEnum(CORBA::any& a, E e, CORBA::TypeCode_ptr tc) {
  a.replace(tc, new CORBA::ULong(static_cast<CORBA::ULong>(e)), 1, CORBA::IT_chooseDefaultEnv());
}

template <class E>
CORBA::Boolean extractEnum(const CORBA::any& a, E& e, CORBA::TypeCode_ptr tc) {
  if (!a.containsType(tc) || !a.value()) return 0;
  e = static_cast<E>(*static_cast<const CORBA::ULong*>(a.value()));
  return 1;
}

}  // namespace QOR
