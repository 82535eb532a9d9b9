// Public interface of the ORB runtime the bindings run on.
//
// This header is the contract between the runtime (orb/*.cc), the binding kit
// (core/) and the generated code. Implementation details live in the .cc files
// and in orb/internal/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

namespace CORBA {

// ---------------------------------------------------------------- scalars
typedef int32_t Long;
typedef uint32_t ULong;
typedef int16_t Short;
typedef uint16_t UShort;
typedef unsigned char Octet;
typedef unsigned char Boolean;
typedef char Char;
typedef float Float;
typedef double Double;

class Object;
class Request;
class Environment;
class Exception;
class PPTR;
class any;
class typeCode;
class LoaderClass;  // opaque: the library never loads objects
class Context;
class ObjectReferenceImpl;
class Transport;
class _IDL_SEQUENCE_string;
class _IDL_SEQUENCE_octet;
typedef typeCode* TypeCode_ptr;

// ---------------------------------------------------------------- strings
char* string_alloc(ULong len);  // len characters plus the NUL
char* string_dup(const char* s);  // null stays null
void string_free(char* s);

// Owning string member of records and exceptions.
class String_mgr {
 public:
  String_mgr() = default;
  String_mgr(const String_mgr& o);
  ~String_mgr() {
    if (m_ptr) string_free(m_ptr);
  }
  String_mgr& operator=(char* s) {  // adopts
    if (s != m_ptr) {
      if (m_ptr) string_free(m_ptr);
      m_ptr = s;
    }
    return *this;
  }
  String_mgr& operator=(const char* s);  // copies
  String_mgr& operator=(const String_mgr& o);  // copies
  operator char*&() { return m_ptr; }
  operator const char*() const { return m_ptr; }
  char* in() const { return m_ptr; }
  char*& out() { return m_ptr; }
  char* _retn();  // gives the text away, leaves null

 private:
  char* m_ptr = nullptr;
};

// Base of the reference members of records (X_mgr).
class _mgr {
 public:
  _mgr() = default;
  virtual ~_mgr() = default;
};

// ---------------------------------------------------------------- call journal (tests)
// Off by default. While a vector is set, the runtime calls that stubs make
// append their names ("EnvExcRaiser", "registerEnv", "invoke", ...). A stub
// looks at it once per call, when its EnvExcRaiser is built; the request and
// the stub's other steps follow that decision.
extern std::vector<std::string>* IT_callJournal;
void IT_journalEntry(const char* what);  // appends while a journal is set
inline void IT_journal(const char* what) {
  if (IT_callJournal) IT_journalEntry(what);
}

// ---------------------------------------------------------------- flags
enum : int {
  ARG_IN = 0x1,
  ARG_OUT = 0x2,
  ARG_INOUT = 0x3,
  INV_NO_RESPONSE = 0x4,
  _ANY_ASSIGN = 0x10,
  _ANY_DELETE = 0x20,
  _ANY_SIZEOF = 0x40,
  _ANY_VECTOR_ALLOCATE = 0x80,
  _ANY_VECTOR_DELETE = 0x100,
};

class Flags {
 public:
  Flags(int v = 0) : m_value(static_cast<ULong>(v)) {}
  ULong value() const { return m_value; }
  operator ULong() const { return m_value; }

 private:
  ULong m_value;
};

// ---------------------------------------------------------------- exceptions
enum exception_type { NO_EXCEPTION = 0, USER_EXCEPTION = 1, SYSTEM_EXCEPTION = 2 };
enum CompletionStatus { COMPLETED_YES = 0, COMPLETED_NO = 1, COMPLETED_MAYBE = 2 };

class Exception {
 public:
  explicit Exception(const char* id);
  Exception(const Exception& o);
  Exception& operator=(const Exception&) = delete;
  virtual ~Exception();
  virtual void insertYourself(Environment* env);  // env adopts a copy
  virtual void _throwit() const;
  virtual const char* _toString() const;  // the identifier
  virtual Exception* copy() const = 0;
  virtual exception_type _kind() const = 0;
  const char* id() const { return m_id; }

 private:
  const char* m_id;  // static text or owned copy
  bool m_ownsId;
};

class SystemException : public Exception {
 public:
  SystemException(const char* id, ULong minor = 0, CompletionStatus c = COMPLETED_NO);
  SystemException(const SystemException& o) = default;
  ULong minor() const { return m_minor; }
  void minor(ULong m) { m_minor = m; }
  CompletionStatus completed() const { return m_completed; }
  Exception* copy() const override;
  void _throwit() const override;
  exception_type _kind() const override { return SYSTEM_EXCEPTION; }
  static SystemException* _narrow(Exception* e);  // null unless a system exception
  // The same without the call journal, for steps that journal themselves.
  static SystemException* _of(Exception* e) {
    return e && e->_kind() == SYSTEM_EXCEPTION ? static_cast<SystemException*>(e) : nullptr;
  }

 private:
  ULong m_minor;
  CompletionStatus m_completed;
};

// The standard system exceptions: identifier "CORBA::StExcep::<NAME>", on the
// wire "IDL:omg.org/CORBA/<NAME>:1.0".
#define QOR_SYSTEM_EXCEPTION(NAME)                                                      \
  class NAME : public SystemException {                                                 \
   public:                                                                              \
    static const char* const _id;                                                       \
    explicit NAME(ULong minor = 0, CompletionStatus c = COMPLETED_NO)                   \
        : SystemException(_id, minor, c) {}                                             \
    Exception* copy() const override { return new NAME(*this); }                       \
    void _throwit() const override { throw *this; }                                     \
  };
QOR_SYSTEM_EXCEPTION(UNKNOWN)
QOR_SYSTEM_EXCEPTION(BAD_PARAM)
QOR_SYSTEM_EXCEPTION(NO_MEMORY)
QOR_SYSTEM_EXCEPTION(IMP_LIMIT)
QOR_SYSTEM_EXCEPTION(COMM_FAILURE)
QOR_SYSTEM_EXCEPTION(INV_OBJREF)
QOR_SYSTEM_EXCEPTION(NO_PERMISSION)
QOR_SYSTEM_EXCEPTION(INTERNAL)
QOR_SYSTEM_EXCEPTION(MARSHAL)
QOR_SYSTEM_EXCEPTION(INITIALIZE)
QOR_SYSTEM_EXCEPTION(NO_IMPLEMENT)
QOR_SYSTEM_EXCEPTION(BAD_TYPECODE)
QOR_SYSTEM_EXCEPTION(BAD_OPERATION)
QOR_SYSTEM_EXCEPTION(NO_RESOURCES)
QOR_SYSTEM_EXCEPTION(NO_RESPONSE)
QOR_SYSTEM_EXCEPTION(BAD_INV_ORDER)
QOR_SYSTEM_EXCEPTION(TRANSIENT)
QOR_SYSTEM_EXCEPTION(OBJECT_NOT_EXIST)
QOR_SYSTEM_EXCEPTION(TIMEOUT)
#undef QOR_SYSTEM_EXCEPTION

// What a refusing dispatcher leaves on its request (makeRuntimeException1):
// NO_IMPLEMENT with MINOR_REFUSED, naming the interface that refused.
class IT_RefusedRequest : public NO_IMPLEMENT {
 public:
  explicit IT_RefusedRequest(const char* interfaceName);
  const char* interfaceName() const { return m_interface.c_str(); }
  Exception* copy() const override { return new IT_RefusedRequest(*this); }
  void _throwit() const override { throw *this; }

 private:
  std::string m_interface;
};

// Builds the system exception named by a wire repository id
// ("IDL:omg.org/CORBA/MARSHAL:1.0") or an identifier ("CORBA::StExcep::MARSHAL");
// an unknown name gives a SystemException carrying that text.
SystemException* IT_makeSystemException(const char* name, ULong minor, CompletionStatus c);

// Minor codes the runtime sets; each new one gets its name in orb/describe.cc.
enum : ULong {
  MINOR_RETRY = 10601,          // the transport asks the stub to try once more
  MINOR_BAD_CAST = 10023,       // _castDown to an interface the object does not have
  MINOR_TRUNCATED = 1,          // a read past the end of the reply
  MINOR_LENGTH = 2,             // a length or count larger than what remains
  MINOR_OVERFLOW = 3,           // a size product that overflows
  MINOR_NO_NUL = 4,             // a string without its terminating NUL
  MINOR_BAD_TYPECODE = 5,       // an unknown or malformed type code
  MINOR_BOUND = 6,              // a length above a maximum or bound
  MINOR_NO_MEMORY = 7,          // an allocation that failed
  MINOR_BAD_IOR = 8,            // a malformed object reference
  MINOR_NULL_PROXY = 9,         // a call on a null proxy (INV_OBJREF)
  MINOR_NO_PEER = 10,           // no transport answers for the target's host
  MINOR_NO_FACTORY = 11,        // no proxy factory for the interface name
  MINOR_REFUSED = 12,           // a dispatcher refused a request (makeRuntimeException1)
  // The network transport (GIOP over TCP).
  MINOR_CONNECT = 13,           // the endpoint refused or could not be reached (TRANSIENT)
  MINOR_RESOLVE = 14,           // the host name does not resolve (TRANSIENT)
  MINOR_CONNECT_TIMEOUT = 15,   // no connection within the connect timeout (TRANSIENT)
  MINOR_CONNECTION_LOST = 16,   // the connection ended before the reply (COMM_FAILURE)
  MINOR_CALL_TIMEOUT = 17,      // no reply within the call timeout (TIMEOUT)
  MINOR_BAD_MESSAGE = 18,       // bad magic, unknown or unexpected message, malformed header
  MINOR_GIOP_VERSION = 19,      // a message of a GIOP version other than 1.2
  MINOR_MESSAGE_SIZE = 20,      // a message larger than the maximum message size
  MINOR_MESSAGE_ERROR = 21,     // the server answered MessageError (COMM_FAILURE)
  MINOR_REPLY_ID = 22,          // a reply to another request (COMM_FAILURE)
  MINOR_FORWARD_LIMIT = 23,     // too many location forwards in a row (TRANSIENT)
  MINOR_SEND = 24,              // the request could not be written (COMM_FAILURE)
};

class UserException : public Exception {
 public:
  explicit UserException(const char* id);
  UserException(const UserException& o) = default;
  Exception* copy() const override;
  exception_type _kind() const override { return USER_EXCEPTION; }
  virtual void encodeOp(Request&) const {}
  virtual void decodeOp(Request&) {}
  virtual void decodeInOutOp(Request&) {}
  static UserException* _narrow(Exception* e);  // null unless a user exception
  // The same without the call journal, for steps that journal themselves.
  static UserException* _of(Exception* e) {
    return e && e->_kind() == USER_EXCEPTION ? static_cast<UserException*>(e) : nullptr;
  }
};

class Environment {
 public:
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment();
  operator int() const;  // non-zero while an exception is held
  Exception* exception() const;
  const char* exception_id() const;  // null when none
  void exception_free();  // frees and clears the held exception
  Environment& operator=(Exception* e);  // adopts e, frees the old one
  void clear() { exception_free(); }
  // The held exception without the call journal, for steps that journal themselves.
  Exception* _held() const { return m_exception; }

 private:
  friend class Request;
  friend struct EnvAccess;
  Exception* m_exception = nullptr;
};

// Per-call guard of every stub. registerEnv answers the environment the call
// uses: the one given, or the thread's default one for null.
class EnvExcRaiser {
 public:
  EnvExcRaiser() : m_journal(IT_callJournal != nullptr) {
    if (m_journal) IT_journalEntry("EnvExcRaiser");
  }
  ~EnvExcRaiser() {
    if (m_journal) IT_journalEntry("~EnvExcRaiser");
  }
  EnvExcRaiser(const EnvExcRaiser&) = delete;
  EnvExcRaiser& operator=(const EnvExcRaiser&) = delete;
  Environment& registerEnv(Environment* env);
  // Whether this call is journalled (decided once, when the raiser was built).
  bool _journalling() const { return m_journal; }

 private:
  Environment* m_env = nullptr;
  bool m_journal;
};

Environment& IT_chooseDefaultEnv();
inline Environment& EnvExcRaiser::registerEnv(Environment* env) {
  if (m_journal) IT_journalEntry("registerEnv");
  m_env = env ? env : &IT_chooseDefaultEnv();
  return *m_env;
}

// The held exception as one line for people: its identifier, for a system
// exception the minor code (named when it is one of the runtime's MINOR_*
// codes, see orb/describe.cc) and the completion status, e.g.
// "CORBA::StExcep::MARSHAL, minor 8 (bad IOR), COMPLETED_NO".
// "no exception" when there is none.
std::string IT_describe(const Environment& env);
std::string IT_describe(const Exception* e);

// ---------------------------------------------------------------- references
// What a reference names: the interface's repository id, the endpoint (host
// and port; a loopback peer is a host name with port 0) and the object key.
class ObjectReferenceImpl {
 public:
  // One profile of an IOR as the server wrote it (an encapsulation).
  struct TaggedProfile {
    ULong tag;
    std::vector<Octet> data;
  };
  ObjectReferenceImpl() = default;
  ObjectReferenceImpl(const char* repoId, const char* host, UShort port, const char* key);
  std::string repoId;
  std::string host;
  UShort port = 0;
  std::string key;
  // Every profile of a reference that arrived from the wire, kept as received
  // so that it travels on with its components; empty for references the
  // runtime made itself (they are written with one IIOP 1.2 profile).
  std::vector<TaggedProfile> profiles;
  // The interface name the repository id names ("IDL:X:1.0" -> "X"; nested
  // '/' becomes "::"), empty when the id is not of that form.
  std::string interfaceName() const;
};

// Changes with every change of the table of transports.
extern std::atomic<uint64_t> IT_transportGeneration;

// Proxy pointer: the ORB's link from an object to its reference and to the
// dispatcher that serves it. The library's X_dispatch classes derive from it.
class PPTR {
 public:
  PPTR();
  PPTR(void* impl, Object* obj, const char* marker, LoaderClass* loader, const char* interfaceName,
       void* tie);
  PPTR(const char* marker, void* obj, Object* object, unsigned char);
  PPTR(const ObjectReferenceImpl* ref, void* obj, Object* object, unsigned char);
  PPTR(void* impl, Object* obj, const char* marker, const char* interfaceName, Object* object,
       void* tie);
  PPTR(const PPTR& o);
  PPTR& operator=(const PPTR& o);
  virtual ~PPTR();
  virtual unsigned char dispatch(Request& r, unsigned char, void*);

  // Whether a skeleton of interfaceName may attach a dispatcher to pptr.
  static Boolean isOK(PPTR* pptr, const char* interfaceName);

  // The reference calls go to: the original one, or where a permanent
  // location forward moved it.
  const ObjectReferenceImpl& _reference() const {
    const ObjectReferenceImpl* moved = m_moved.load(std::memory_order_acquire);
    return moved ? *moved : m_ref;
  }
  void _moveTo(std::unique_ptr<ObjectReferenceImpl> ref);
  void* _object() const { return m_obj; }  // the most derived proxy, as that class
  const char* _interfaceName() const { return m_interface.c_str(); }
  void _setInterfaceName(const char* name);  // dispatcher constructors
  // Serving the reference's host, null when none; looked up again only after
  // the table of transports changed.
  Transport* _transport() const {
    const uint64_t now = IT_transportGeneration.load(std::memory_order_acquire);
    if (m_transportGeneration.load(std::memory_order_acquire) != now) return lookUpTransport(now);
    return m_transport.load(std::memory_order_relaxed);
  }

 private:
  Transport* lookUpTransport(uint64_t generation) const;
  ObjectReferenceImpl m_ref;
  void* m_obj = nullptr;
  std::string m_interface;
  // The transport last looked up for m_ref's host, valid while the table of
  // transports is unchanged (its generation).
  mutable std::atomic<Transport*> m_transport{nullptr};
  mutable std::atomic<uint64_t> m_transportGeneration{0};
  // Set by a permanent forward. References it replaced stay alive with the
  // proxy pointer, since calls on other threads may still be using them.
  std::atomic<const ObjectReferenceImpl*> m_moved{nullptr};
  std::vector<std::unique_ptr<ObjectReferenceImpl>> m_movedRefs;
};

class Object {
 public:
  explicit Object(unsigned char isNull = 1);
  Object(const Object& o);  // copies the reference, not the dispatcher
  Object& operator=(const Object&) = delete;
  virtual ~Object();
  virtual void* _deref();
  virtual LoaderClass* _loader();
  virtual void _save();
  virtual Boolean _isRemote();
  virtual Boolean _IT_PING(Environment& env);
  virtual void _release(Environment& env);

  Object* __duplicate(Environment& env);
  Boolean _get_isNull() const { return m_isNull; }
  PPTR* _pptr() const { return m_pptr; }
  void _set_pptr(PPTR* p);  // adopts p; marks the object non-null
  ULong _refCount() const;

  // The object as interface `name` (a pointer to that proxy class, as void*),
  // or null with BAD_PARAM/MINOR_BAD_CAST in env when it has no such interface.
  static void* _castDown(Object* obj, const char* name, Environment& env);

 private:
  friend void release(Object*, Environment&);
  friend struct ObjectAccess;
  PPTR* m_pptr = nullptr;
  std::atomic<ULong> m_refs{1};
  unsigned char m_isNull;
};

void release(Object* obj, Environment& env);
void release(Object* obj);
Boolean is_nil(Object* obj);  // null or a null object
Boolean is_nil(Object* obj, Environment& env);
int _interfaceCmp(const char* a, const char* b, Environment& env);  // 0 when equal

class Context {
 public:
  explicit Context(Context* parent = nullptr) : m_parent(parent) {}
  Context* parent() const { return m_parent; }

 private:
  Context* m_parent;
};

// Proxy factories: one per interface, registered under the interface name
// while it lives. The library's XProxyFactoryClass derive from them.
class ProxyFactory {
 public:
  ProxyFactory(const char* interfaceName, unsigned char flag = 0);
  ProxyFactory(const ProxyFactory& o);
  ProxyFactory& operator=(const ProxyFactory&) { return *this; }
  virtual ~ProxyFactory();
  virtual void* New(const ObjectReferenceImpl* ref, Environment& env);
  virtual void* New(const char* marker, Environment& env);
  virtual void* New2();
  virtual Object* NewObject(const ObjectReferenceImpl* ref, Environment& env);
  virtual Object* NewObject(const char* marker, Environment& env);
  virtual Object* New2Object();
  virtual void* IT_castUp(void* obj, const char* name, Environment& env);
  virtual PPTR* pptr(void* obj);
  virtual void baseInterfaces(_IDL_SEQUENCE_string& list);
  virtual void* bind(const char* marker, const char* host, Environment& env);

  static void add(_IDL_SEQUENCE_string& list, const char* name);
  const char* interfaceName() const { return m_name.c_str(); }

  // The factory registered under name, null when none.
  static ProxyFactory* find(const char* name);
  // Every registered factory, in registration order.
  static std::vector<ProxyFactory*> registered();

 protected:
  ProxyFactory();  // unregistered; only a most-derived ObjectFactoryClass uses it

 private:
  std::string m_name;
  bool m_registered;
};

// End of every base chain: the ORB's CORBA::Object.
class ObjectFactoryClass : public virtual ProxyFactory {
 public:
  explicit ObjectFactoryClass(unsigned char = 0);
  ObjectFactoryClass(const ObjectFactoryClass& o);
  ObjectFactoryClass& operator=(const ObjectFactoryClass&) { return *this; }
  // Answers obj for "CORBA::Object", otherwise null with BAD_PARAM/MINOR_BAD_CAST.
  void* IT_castUp(void* obj, const char* name, Environment& env) override;
  void baseInterfaces(_IDL_SEQUENCE_string& list) override;  // adds "CORBA::Object"
  virtual void Delete(void* obj);
};

class Factory {
 public:
  // A new proxy of interface `name` for the object `marker` at `host`, or null
  // (with an exception in env) when no factory is registered for it.
  static void* New(const char* marker, Environment& env, const Context& ctx, const char* host,
                   const char* name, const char* repoName);
};

typedef const void* ImplHandle;
class IT_implTable {
 public:
  static ImplHandle record(const char* name, const char* repoId);
};

// One per compilation unit, built first and destroyed last in the unit.
class IT_InitOrbix {
 public:
  explicit IT_InitOrbix(const char* unitName);
  ~IT_InitOrbix();

 private:
  const char* m_unit;
};

// ---------------------------------------------------------------- counted arrays
void* _IT_vecAlloc(size_t elemSize, ULong n);  // null for n == 0 or failure
ULong _IT_vecNElems(const void* p);
void _IT_vecFree(void* p);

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

// ---------------------------------------------------------------- requests
// CDR writer and bounds-checked reader (GIOP 1.2 rules; alignment relative
// to the start of the body).
class CdrWriter {
 public:
  CdrWriter() = default;
  CdrWriter(const CdrWriter& o);
  CdrWriter& operator=(const CdrWriter& o);
  ~CdrWriter() {
    if (m_data != m_inline) releaseHeap();
  }
  void clear() { m_size = 0; }
  void align(size_t n);
  void putOctet(Octet v);
  void putShort(Short v);
  void putUShort(UShort v);
  void putLong(Long v);
  void putULong(ULong v);
  void putFloat(Float v);
  void putDouble(Double v);
  void putString(const char* s);  // null is sent as the empty string
  void putOctets(const void* p, size_t n);
  // For transports: room for n more bytes, left unset, to be filled in place;
  // _truncate gives back what was not filled; _spare is what fits without growing.
  Octet* _extend(size_t n) { return grow(n); }
  void _truncate(size_t size) {
    if (size < m_size) m_size = size;
  }
  size_t _spare() const { return m_capacity - m_size; }
  void putLongs(const Long* p, ULong n);
  void putULongs(const ULong* p, ULong n);
  void putDoubles(const Double* p, ULong n);
  const Octet* data() const {
    if (!m_data) __builtin_unreachable();  // m_inline at least
    return m_data;
  }
  size_t size() const { return m_size; }
  std::vector<Octet> bytes() const { return std::vector<Octet>(data(), data() + size()); }

 private:
  static constexpr size_t kInline = 512;
  // Room for n more bytes; the common case stays inline.
  Octet* grow(size_t n) {
    if (n <= m_capacity - m_size) {
      Octet* p = m_data + m_size;
      m_size += n;
      return p;
    }
    return spill(n);
  }
  Octet* spill(size_t n);
  void releaseHeap();
  // Pad and value with one growth check; the pad bytes are zeroed by one
  // store of the value's width, which the room grown always holds.
  template <class T>
  void putAligned(T v) {
    const size_t pad = (0 - m_size) & (sizeof(T) - 1);
    Octet* p = grow(pad + sizeof(T));
    std::memset(p, 0, sizeof(T));
    std::memcpy(p + pad, &v, sizeof(T));
  }
  // m_inline, or the heap once a message outgrew it (kept across clear()).
  Octet* m_data = m_inline;
  size_t m_capacity = kInline;  // of m_data
  size_t m_size = 0;
  Octet m_inline[kInline];  // small messages never touch the heap
};

class CdrReader {
 public:
  CdrReader() = default;
  CdrReader(const Octet* data, size_t size, bool littleEndian);
  void reset(const Octet* data, size_t size, bool littleEndian);
  // Each getter answers false (and leaves the destination alone) once the
  // reader has failed; failed() and minor() tell why.
  bool align(size_t n);
  bool getOctet(Octet& v);
  bool getShort(Short& v);
  bool getUShort(UShort& v);
  bool getLong(Long& v);
  bool getULong(ULong& v);
  bool getFloat(Float& v);
  bool getDouble(Double& v);
  bool getString(char*& s);  // a new string (string_alloc)
  bool getStringView(const char*& s, ULong& len);  // points into the buffer
  bool getOctets(void* p, size_t n);
  bool getLongs(Long* p, ULong n);
  bool getULongs(ULong* p, ULong n);
  bool getDoubles(Double* p, ULong n);
  bool skip(size_t n);
  // Refuses (MINOR_LENGTH) a count of elements that the bytes left cannot hold.
  bool canHold(ULong count, size_t minElemSize);
  size_t remaining() const { return m_size - m_pos; }  // 0 once failed
  size_t position() const { return m_pos; }
  const Octet* _cursor() const { return m_data ? m_data + m_pos : nullptr; }  // the next unread byte
  bool failed() const { return m_minor != 0; }
  ULong minor() const { return m_minor; }
  void fail(ULong minor);  // keeps the first reason; nothing is left to read after it
  bool littleEndian() const { return m_little; }

 private:
  // Pad and value with one bounds check.
  template <class T>
  bool getAligned(T& v);
  const Octet* m_data = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;
  bool m_little = true;
  ULong m_minor = 0;
};

// A reply as a transport delivers it.
struct ReplyMessage {
  enum Status : ULong { NO_EXCEPTION = 0, USER_EXCEPTION = 1, SYSTEM_EXCEPTION = 2 };
  Status status = NO_EXCEPTION;
  bool littleEndian = true;
  CdrWriter body;  // reply body; reused between calls
  // Where the body starts in `body`: a transport may keep the message's
  // headers before it. A multiple of 8, so that alignment is unchanged.
  size_t offset = 0;
  // Where a permanent location forward moved the target, for its later calls.
  std::unique_ptr<ObjectReferenceImpl> movedTo;
  // A body that is one long octet sequence may come as its length in `body`
  // and its octets received straight into a counted array lent here, which
  // the sequence's decoder takes over without a copy.
  Octet* lent = nullptr;
  ULong lentLength = 0;
  ReplyMessage() = default;
  ReplyMessage(const ReplyMessage&) = delete;
  ReplyMessage& operator=(const ReplyMessage&) = delete;
  ~ReplyMessage() {
    if (lent) _IT_vecFree(lent);
  }
  void dropLent() {
    if (lent) _IT_vecFree(lent);
    lent = nullptr;
    lentLength = 0;
  }
};
// Fills reply with a system exception the transport itself reports; name is
// "MARSHAL" or a full repository id.
void IT_systemExceptionReply(ReplyMessage& reply, const char* name, ULong minor,
                             CompletionStatus c);

// A request as a transport sees it.
struct RequestMessage {
  const ObjectReferenceImpl* target;
  const char* operation;
  size_t operationLength;  // strlen(operation)
  bool oneway;
  ULong protocol;
  const CdrWriter* body;  // in arguments
};

// Transports sit behind this interface. The loopback transport is the only one
// built in; more may register under their host names.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual ULong protocol() const = 0;
  // Sends the request and fills every field of reply: for a two-way request
  // its answer, for a oneway one a normal empty reply or the system exception
  // that kept it from going out. Returns false when the request could not be
  // delivered (the runtime raises COMM_FAILURE).
  virtual bool send(const RequestMessage& req, ReplyMessage& reply) = 0;
};
// The transport registered under host, null when none.
Transport* IT_findTransport(const std::string& host);
void IT_registerTransport(const std::string& host, Transport* t);  // t null: withdraw
// The transport serving a reference: the one registered under its host, else
// GIOP over TCP when it names a port; null when none.
Transport* IT_transportFor(const ObjectReferenceImpl& ref);

// Settings of the network transport. The environment variables
// QOR_CALL_TIMEOUT_MS and QOR_CONNECT_TIMEOUT_MS give the starting values.
void IT_setCallTimeout(ULong ms);  // 0: wait for a reply as long as it takes (the default)
void IT_setConnectTimeout(ULong ms);  // 0: the default (5000)
void IT_setMaxMessageSize(ULong bytes);  // 0: the default (64 MiB)
ULong IT_callTimeout();
ULong IT_connectTimeout();
ULong IT_maxMessageSize();

// References as text: "IOR:" with the hex of the encapsulated IOR, or
// "corbaloc::host:port/key" (also "corbaloc:iiop:1.2@host:port/key"). Null with
// BAD_PARAM in env for a text that is neither.
Object* string_to_object(const char* text, Environment& env);
char* object_to_string(Object* obj, Environment& env);  // "IOR:...", a new string

class Request {
 public:
  Request(Object* target, const char* operation, Environment& env, unsigned char = 1,
          unsigned char oneway = 0);
  // For stubs, which know their operation name's length and have looked at
  // the call journal once already (their EnvExcRaiser's decision is passed on).
  Request(Object* target, const char* operation, size_t operationLength, Environment& env,
          unsigned char oneway, bool journal);
  Request();  // an unbound request (dispatchers, tests)
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  [[gnu::always_inline]] ~Request();

  Boolean invoke(const Flags& f, Environment& env);
  Boolean isException(Environment& env);
  int exceptionKind() const;  // exception_type of the environment's exception
  void checkEnv(Environment& env);  // hands a pending runtime exception to env
  ULong targetProtocol() const;
  Object* target(Environment& env) const;
  const char* operation(Environment& env) const;
  void reset(Object* target, const char* operation, Environment& env);

  Request& operator<<(const Long& v);
  Request& operator<<(const ULong& v);
  Request& operator<<(const Short& v);
  Request& operator<<(const UShort& v);
  Request& operator<<(const Float& v);
  Request& operator<<(const Double& v);
  Request& operator<<(const unsigned char& v);
  Request& operator<<(Object* const& obj);
  Request& operator>>(Long& v);
  Request& operator>>(ULong& v);
  Request& operator>>(Short& v);
  Request& operator>>(UShort& v);
  Request& operator>>(Float& v);
  Request& operator>>(Double& v);
  Request& operator>>(unsigned char& v);
  Request& encodeStringOp(const char* s, ULong bound);
  Request& decodeStringOp(char*& s);  // a new string into s
  Request& decodeInOutStrOp(char*& s, ULong bound);  // frees the old text
  void encodeLongArray(const Long* p, ULong n);
  void decodeLongArray(Long* p, ULong n);  // fills the caller's buffer
  void encodeULongArray(const ULong* p, ULong n);
  void decodeULongArray(ULong* p, ULong n);
  void encodeDoubleArray(const Double* p, ULong n);
  void decodeDoubleArray(Double* p, ULong n);
  void encodeOctetArray(const Octet* p, ULong n);
  void decodeOctetArray(Octet* p, ULong n);
  // A counted reference of interface `name` (a pointer to that proxy class, as
  // void*), null for a nil reference. "CORBA::Object" gives a CORBA::Object*.
  void* decodeObjRef(const char* name);
  void makeRuntimeException1(const char* interfaceName);
  void makeRuntimeException4();

  // For codecs: refuses a count of elements the reply cannot hold (MARSHAL on
  // the request) and answers false.
  Boolean _canHold(ULong count, size_t minElemSize);
  Boolean _failed() const;  // a pending runtime exception
  void _fail(SystemException* e);  // adopts e as the pending exception (first one wins)
  CdrWriter& _out() { return m_out; }
  CdrReader& _in() {
    if (m_reply.lent) materialize();
    return m_in;
  }
  // The octets a transport lent for a reply that is one octet sequence, when
  // nothing was read yet; null otherwise (then they are read as usual).
  Octet* _takeLent(ULong& length);
  const CdrWriter& _outArgs() const { return m_out; }

  // The steps above without the call journal, for a stub whose call is not
  // journalled (QOR::call decides once per call which set it uses).
  Boolean _isException(const Environment& env) const {
    return env.m_exception != nullptr || m_pending != nullptr;
  }
  int _exceptionKind() const {
    if (m_env && m_env->m_exception) return m_env->m_exception->_kind();
    return m_pending ? SYSTEM_EXCEPTION : NO_EXCEPTION;
  }
  ULong _targetProtocol() const { return m_protocol; }
  void _checkEnv(Environment& env) {
    if (m_pending) handOver(env);
  }
  void _put(Long v) { m_out.putLong(v); }
  void _put(ULong v) { m_out.putULong(v); }
  void _put(Short v) { m_out.putShort(v); }
  void _put(UShort v) { m_out.putUShort(v); }
  void _put(Float v) { m_out.putFloat(v); }
  void _put(Double v) { m_out.putDouble(v); }
  void _put(unsigned char v) { m_out.putOctet(v); }
  void _put(Object* obj);
  void _get(Long& v) { getScalar(v, &CdrReader::getLong); }
  void _get(ULong& v) { getScalar(v, &CdrReader::getULong); }
  void _get(Short& v) { getScalar(v, &CdrReader::getShort); }
  void _get(UShort& v) { getScalar(v, &CdrReader::getUShort); }
  void _get(Float& v) { getScalar(v, &CdrReader::getFloat); }
  void _get(Double& v) { getScalar(v, &CdrReader::getDouble); }
  void _get(unsigned char& v) { getScalar(v, &CdrReader::getOctet); }
  void _encodeString(const char* s, ULong bound);
  void _decodeString(char*& s);
  void* _decodeObjRef(const char* name);

 private:
  friend struct RequestAccess;
  void bind(Object* target, const char* operation, size_t operationLength);
  void handOver(Environment& env);  // checkEnv with an exception pending
  [[gnu::noinline]] void takeException(Environment& env);  // of an exception reply
  [[gnu::noinline, gnu::cold]] void followMove();  // after a permanent location forward
  [[gnu::noinline]] void afterHeaders();  // a reply whose body does not start the buffer
  // Lent octets appended to the body, so that they read as usual; false when
  // there were none.
  [[gnu::noinline]] bool materialize();
  void failMarshal(ULong minor);
  template <class T>
  void getScalar(T& v, bool (CdrReader::*get)(T&)) {
    if (m_pending) return;
    T t;
    if ((m_in.*get)(t))
      v = t;
    else
      getScalarAgain(v, get);
  }
  // A read that failed: once more if the body was only waiting for lent
  // octets, else the request fails.
  template <class T>
  [[gnu::noinline]] void getScalarAgain(T& v, bool (CdrReader::*get)(T&)) {
    T t;
    if (materialize() && (m_in.*get)(t))
      v = t;
    else
      failMarshal(m_in.minor());
  }
  Object* m_target = nullptr;
  const char* m_operation = "";
  size_t m_operationLength = 0;
  Environment* m_env = nullptr;
  bool m_oneway = false;
  ULong m_protocol = 1;
  Transport* m_transport = nullptr;  // looked up once per binding
  bool m_journal = false;  // journalled call; unbound requests never are
  CdrWriter m_out;
  ReplyMessage m_reply;
  CdrReader m_in;
  SystemException* m_pending = nullptr;
};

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

// ---------------------------------------------------------------- journals (tests)
// Registration journal: every load-time registration and its withdrawal, in
// order, as "+kind key" and "-kind key" (kinds: IT_InitOrbix, record, typeCode,
// AnySupportFnMgr, SeqDestructorFnMgr, SeqBufferAllocatorFnMgr, ProxyFactory).
// Kept only while switched on (off by default; off also empties it).
void IT_keepRegistrationJournal(bool on);
const std::vector<std::string>& IT_registrationJournal();
void IT_clearRegistrationJournal();

// The per-call queries of every stub, inline: they sit on the hot path.
inline Environment::operator int() const {
  IT_journal("Environment::operator int");
  return m_exception != nullptr;
}
inline Exception* Environment::exception() const {
  IT_journal("Environment::exception");
  return m_exception;
}
inline Request::Request(Object* target, const char* operation, size_t operationLength,
                        Environment& env, unsigned char oneway, bool journal)
    : m_env(&env), m_oneway(oneway != 0), m_journal(journal) {
  if (journal) IT_journalEntry("Request");
  bind(target, operation, operationLength);
}
inline Request::Request(Object* target, const char* operation, Environment& env, unsigned char,
                        unsigned char oneway)
    : Request(target, operation ? operation : "", operation ? std::strlen(operation) : 0, env,
              oneway, IT_callJournal != nullptr) {}
inline Request::~Request() {
  if (m_journal) IT_journalEntry("~Request");
  if (m_pending) delete m_pending;
}
// The transport is looked up once per binding.
inline void Request::bind(Object* target, const char* operation, size_t operationLength) {
  m_target = target;
  m_operation = operation;
  m_operationLength = operationLength;
  m_protocol = 1;
  m_transport = nullptr;
  if (target && target->_pptr()) {
    m_transport = target->_pptr()->_transport();
    if (m_transport) m_protocol = m_transport->protocol();
  }
}
inline Boolean Request::isException(Environment& env) {
  if (m_journal) IT_journalEntry("isException");
  return _isException(env);
}
// A runtime exception still pending on the request counts as a system one, so
// that the short endings hand it to checkEnv.
inline int Request::exceptionKind() const {
  if (m_journal) IT_journalEntry("exceptionKind");
  return _exceptionKind();
}
inline ULong Request::targetProtocol() const {
  if (m_journal) IT_journalEntry("targetProtocol");
  return m_protocol;
}
inline void Request::checkEnv(Environment& env) {
  if (m_journal) IT_journalEntry("checkEnv");
  _checkEnv(env);
}

// CDR steps every call takes, inline. Alignments are 1, 2, 4 or 8: a mask,
// not a division.
inline void CdrWriter::align(size_t n) {
  const size_t pad = (0 - m_size) & (n - 1);
  if (pad) std::memset(grow(pad), 0, pad);
}
inline void CdrWriter::putOctet(Octet v) { *grow(1) = v; }
inline void CdrWriter::putShort(Short v) { putAligned(v); }
inline void CdrWriter::putUShort(UShort v) { putAligned(v); }
inline void CdrWriter::putLong(Long v) { putAligned(v); }
inline void CdrWriter::putULong(ULong v) { putAligned(v); }
inline void CdrWriter::putFloat(Float v) { putAligned(v); }
inline void CdrWriter::putDouble(Double v) { putAligned(v); }
inline CdrReader::CdrReader(const Octet* data, size_t size, bool littleEndian) {
  reset(data, size, littleEndian);
}
inline void CdrReader::reset(const Octet* data, size_t size, bool littleEndian) {
  m_data = data;
  m_size = data ? size : 0;
  m_pos = 0;
  m_little = littleEndian;
  m_minor = 0;
}
inline bool CdrReader::align(size_t n) {
  if (failed()) return false;
  const size_t pad = (0 - m_pos) & (n - 1);
  if (pad > remaining()) {
    fail(MINOR_TRUNCATED);
    return false;
  }
  m_pos += pad;
  return true;
}

namespace internal {
template <class T>
inline T byteSwapped(T v) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "CDR scalar");
  if constexpr (sizeof(T) == 2) {
    uint16_t u;
    std::memcpy(&u, &v, 2);
    u = __builtin_bswap16(u);
    std::memcpy(&v, &u, 2);
  } else if constexpr (sizeof(T) == 4) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    std::memcpy(&v, &u, 4);
  } else {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u = __builtin_bswap64(u);
    std::memcpy(&v, &u, 8);
  }
  return v;
}
}  // namespace internal

// A failed reader has nothing left (fail() cuts it off where it stopped), so
// the bounds check refuses every further read on its own.
template <class T>
inline bool CdrReader::getAligned(T& v) {
  const size_t pad = (0 - m_pos) & (sizeof(T) - 1);
  if (m_size - m_pos < pad + sizeof(T)) {
    fail(MINOR_TRUNCATED);
    return false;
  }
  T t;
  std::memcpy(&t, m_data + m_pos + pad, sizeof(T));
  m_pos += pad + sizeof(T);
  v = m_little ? t : internal::byteSwapped(t);
  return true;
}
inline bool CdrReader::getOctet(Octet& v) {
  if (m_pos == m_size) {
    fail(MINOR_TRUNCATED);
    return false;
  }
  v = m_data[m_pos++];
  return true;
}
// Length, bounds and NUL checked; the text stays in the buffer.
inline bool CdrReader::getStringView(const char*& s, ULong& len) {
  ULong n;
  if (!getULong(n)) return false;
  if (n == 0) {
    fail(MINOR_NO_NUL);
    return false;
  }
  if (n > remaining()) {
    fail(MINOR_LENGTH);
    return false;
  }
  const char* text = reinterpret_cast<const char*>(m_data + m_pos);
  if (text[n - 1] != '\0') {
    fail(MINOR_NO_NUL);
    return false;
  }
  m_pos += n;
  s = text;
  len = n - 1;
  return true;
}
inline bool CdrReader::getShort(Short& v) { return getAligned(v); }
inline bool CdrReader::getUShort(UShort& v) { return getAligned(v); }
inline bool CdrReader::getLong(Long& v) { return getAligned(v); }
inline bool CdrReader::getULong(ULong& v) { return getAligned(v); }
inline bool CdrReader::getFloat(Float& v) { return getAligned(v); }
inline bool CdrReader::getDouble(Double& v) { return getAligned(v); }

// Scalar encoding and decoding of requests. Every decoder is a no-op once the
// request has failed; a failed read leaves the destination untouched and the
// request with MARSHAL.
#define QOR_REQUEST_SCALAR(T)                       \
  inline Request& Request::operator<<(const T& v) { \
    if (m_journal) IT_journalEntry("operator<<");   \
    _put(v);                                        \
    return *this;                                   \
  }                                                 \
  inline Request& Request::operator>>(T& v) {       \
    if (m_journal) IT_journalEntry("operator>>");   \
    _get(v);                                        \
    return *this;                                   \
  }
QOR_REQUEST_SCALAR(Long)
QOR_REQUEST_SCALAR(ULong)
QOR_REQUEST_SCALAR(Short)
QOR_REQUEST_SCALAR(UShort)
QOR_REQUEST_SCALAR(Float)
QOR_REQUEST_SCALAR(Double)
QOR_REQUEST_SCALAR(unsigned char)
#undef QOR_REQUEST_SCALAR

}  // namespace CORBA
