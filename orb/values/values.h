// Values: type codes, any, the registries that marshal, copy and free what an
// any holds, and the runtime's own string and octet sequences.
#pragma once

#include <string>

#include "orb/base.h"

namespace CORBA {

// ---------------------------------------------------------------- type codes and any
// A type code built from the ORB's stringified text and parsed into a structure.
class typeCode {
 public:
  explicit typeCode(const char* text);
  typeCode(const typeCode&) = delete;
  typeCode& operator=(const typeCode&) = delete;
  ~typeCode();
  operator const char*() const { return m_text.c_str(); }
  const char* text() const { return m_text.c_str(); }
  Boolean equal(const typeCode& o) const { return m_text == o.m_text; }
  Boolean valid() const { return m_node != nullptr; }
  const void* _node() const { return m_node; }  // runtime's parsed form

  static void putAny(Request& r, const Flags& f, const any& a);
  static void getAny(Request& r, const Flags& f, any& a);

 private:
  friend struct TypeCodeAccess;
  typeCode(const char* text, int mode);  // runtime-internal (see typecode.cc)
  std::string m_text;
  const void* m_node;
  bool m_shared = true;  // may be found by text and shared by anys
};

class any {
 public:
  any();
  any(const any& o);  // deep copy
  any(TypeCode_ptr tc, void* value, Boolean release = 0);
  any& operator=(const any& o);
  ~any();
  void replace(TypeCode_ptr tc, void* value, Boolean release, Environment& env);
  Boolean containsType(TypeCode_ptr tc) const;
  TypeCode_ptr type() const { return m_tc; }
  void* value() const { return m_value; }
  Boolean _release() const { return m_release; }

  // Basic values, each held under a runtime type code.
  void operator<<=(Short v);
  void operator<<=(Long v);
  void operator<<=(ULong v);
  void operator<<=(Double v);
  void operator<<=(const char* s);  // copies
  Boolean operator>>=(Short& v) const;
  Boolean operator>>=(Long& v) const;
  Boolean operator>>=(ULong& v) const;
  Boolean operator>>=(Double& v) const;
  Boolean operator>>=(const char*& s) const;  // points into the any

 private:
  friend struct AnyAccess;
  void free();
  TypeCode_ptr m_tc = nullptr;
  void* m_value = nullptr;
  Boolean m_release = 0;
  bool m_ownsTc = false;
};

// Registries the ORB consults when it marshals, copies and frees values
// inside an any.
typedef void* (*AnySupportFn)(Request&, void*& value, void* target, const Flags& f, ULong n);
typedef void (*SeqDestructorFn)(void* buffer, ULong n, unsigned char release);
typedef void* (*SeqBufferAllocatorFn)(ULong n);

namespace anyTableClass {
class AnySupportFnMgr {
 public:
  AnySupportFnMgr(const char* repoId, AnySupportFn fn);
  ~AnySupportFnMgr();

 private:
  std::string m_key;
};
class SeqDestructorFnMgr {
 public:
  SeqDestructorFnMgr(const char* tcText, SeqDestructorFn fn);
  ~SeqDestructorFnMgr();

 private:
  std::string m_key;
};
class SeqBufferAllocatorFnMgr {
 public:
  SeqBufferAllocatorFnMgr(const char* tcText, SeqBufferAllocatorFn fn);
  ~SeqBufferAllocatorFnMgr();

 private:
  std::string m_key;
};
}  // namespace anyTableClass

// ---------------------------------------------------------------- ORB sequences
// The ORB's own sequence classes (string and octet elements).
class _IDL_SEQUENCE_octet {
 public:
  _IDL_SEQUENCE_octet();
  explicit _IDL_SEQUENCE_octet(ULong max);
  _IDL_SEQUENCE_octet(ULong max, ULong length, Octet* data, unsigned char release = 0);
  _IDL_SEQUENCE_octet(const _IDL_SEQUENCE_octet& o);
  _IDL_SEQUENCE_octet& operator=(const _IDL_SEQUENCE_octet& o);
  ~_IDL_SEQUENCE_octet();
  ULong maximum() const { return _maximum; }
  ULong length() const { return _length; }
  void length(ULong n);
  Octet& operator[](ULong i) { return _buffer[i]; }
  const Octet& operator[](ULong i) const { return _buffer[i]; }
  Octet* buffer() const { return _buffer; }
  unsigned char release() const { return _release; }
  static Octet* allocbuf(ULong n);
  static void freebuf(Octet* p);
  void assignbuf(ULong max, ULong length, Octet* data, unsigned char release);
  void encodeOp(Request& r) const;
  void decodeOp(Request& r);
  void decodeInOutOp(Request& r);

 private:
  ULong _maximum;
  ULong _length;
  Octet* _buffer;
  unsigned char _release;
};

class _IDL_SEQUENCE_string {
 public:
  _IDL_SEQUENCE_string();
  explicit _IDL_SEQUENCE_string(ULong max);
  _IDL_SEQUENCE_string(ULong max, ULong length, char** data, unsigned char release = 0);
  _IDL_SEQUENCE_string(const _IDL_SEQUENCE_string& o);
  _IDL_SEQUENCE_string& operator=(const _IDL_SEQUENCE_string& o);
  ~_IDL_SEQUENCE_string();
  ULong maximum() const { return _maximum; }
  ULong length() const { return _length; }
  void length(ULong n);
  char*& operator[](ULong i) { return _buffer[i]; }
  const char* operator[](ULong i) const { return _buffer[i]; }
  char** buffer() const { return _buffer; }
  unsigned char release() const { return _release; }
  static char** allocbuf(ULong n);  // null slots
  static void freebuf(char** p);  // frees the strings too
  void assignbuf(ULong max, ULong length, char** data, unsigned char release);
  void encodeOp(Request& r) const;
  void decodeOp(Request& r);
  void decodeInOutOp(Request& r);

 private:
  ULong _maximum;
  ULong _length;
  char** _buffer;
  unsigned char _release;
};

}  // namespace CORBA
