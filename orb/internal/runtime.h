// Runtime-private helpers shared between the orb/*.cc files.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orb/CORBA.h"

namespace CORBA {

// Reference counting without the call journal (copies made inside the runtime).
struct ObjectAccess {
  static void addRef(Object* o) {
    if (o) ++o->m_refs;
  }
};

// The target protocol without the call journal.
struct RequestAccess {
  static ULong protocol(const Request& r) { return r.m_protocol; }
};

// The held exception without the call journal.
struct EnvAccess {
  static Exception* peek(const Environment& env) { return env.m_exception; }
};

namespace internal {

// A counted array whose elements are left unset: for buffers that are filled
// completely right away (decoded octets).
void* vecAllocRaw(size_t elemSize, ULong n);


// ---------------------------------------------------------------- journals
void journalRegistration(char sign, const char* kind, const std::string& key);

// ---------------------------------------------------------------- keyed stacks
// Registrations keyed by text; the latest live registration of a key wins.
template <class Fn>
class KeyedStack {
 public:
  void push(const void* owner, const std::string& key, Fn fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{owner, key, fn});
  }
  void withdraw(const void* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = m_entries.size(); i-- > 0;) {
      if (m_entries[i].owner == owner) {
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }
  Fn find(const char* key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = m_entries.size(); i-- > 0;) {
      if (m_entries[i].key == key) return m_entries[i].fn;
    }
    return Fn();
  }

 private:
  struct Entry {
    const void* owner;
    std::string key;
    Fn fn;
  };
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

AnySupportFn findAnySupport(const char* repoId);
SeqDestructorFn findSeqDestructor(const char* tcText);
SeqBufferAllocatorFn findSeqAllocator(const char* tcText);

// ---------------------------------------------------------------- type codes
enum class TcKind {
  Short, UShort, Long, ULong, Float, Double, Boolean, Octet, Any, String,
  ObjRef, Struct, Enum, Sequence
};

struct TcNode {
  TcKind kind;
  std::string text;    // this node's own text form
  std::string repoId;  // ObjRef, Struct, Enum
  std::string name;
  std::vector<std::pair<std::string, std::unique_ptr<TcNode>>> fields;  // Struct
  std::vector<std::string> enumerators;                                 // Enum
  std::unique_ptr<TcNode> element;                                      // Sequence
  ULong bound = 0;                                                      // Sequence
};

// Null when text is not a valid type-code text.
std::unique_ptr<TcNode> parseTypeCode(const std::string& text);
inline const TcNode* nodeOf(const typeCode* tc) {
  return tc ? static_cast<const TcNode*>(tc->_node()) : nullptr;
}

// A live shared type code of that text, or null.
typeCode* findTypeCode(const char* text);
// A type code that an any owns (not shared, not journalled).
typeCode* newOwnedTypeCode(const char* text);
// Process-lifetime type codes of the runtime's basic anys (not journalled).
typeCode* builtinTypeCode(const char* text);

// The deepest nesting a value read from outside may have: type codes inside
// type codes and anys inside anys share it, so that no input recurses deeper.
constexpr int kMaxValueDepth = 32;

// Standard CDR TypeCodes.
void writeTypeCode(CdrWriter& w, const TcNode& n);
// Reads the TypeCode of an any into its text form (empty for tk_null), its
// outermost level at `depth` of the budget; false with the reader failed.
// deepest, when given, receives the deepest level the type code reached.
bool readTypeCode(CdrReader& r, std::string& text, int depth = 0, int* deepest = nullptr);

// ---------------------------------------------------------------- values (any)
struct SeqLayout {
  ULong maximum;
  ULong length;
  void* buffer;
  unsigned char release;
};

void* copyValue(const TcNode& n, const void* v);  // deep copy, null when impossible
void freeValue(const TcNode& n, void* v);
void encodeValue(Request& r, const TcNode& n, const void* v);
void* decodeValue(Request& r, const TcNode& n);  // null (request failed) on error

// ---------------------------------------------------------------- factories
// Whether factory's baseInterfaces() names `name` (cached per live factory).
bool factoryHasBase(ProxyFactory* factory, const char* name);

// ---------------------------------------------------------------- requests
// Marks the request failed with MARSHAL carrying minor.
void failMarshal(Request& r, ULong minor);
// decodeObjRef without the call journal.
void* decodeObjRefImpl(Request& r, const char* name);
// A counted proxy of interface `name` for ref (the most derived registered
// interface its repository id names), null for none with failure set.
void* proxyFor(const ObjectReferenceImpl& ref, const char* name, SystemException*& failure);
// "host:port", "[v6]:port"; false when text is not of that form (or the port is
// missing and not optional, in which case port is left alone).
bool splitHostPort(const std::string& text, std::string& host, UShort& port, bool portOptional);
void putAnyImpl(Request& r, const any& a);
void getAnyImpl(Request& r, any& a);

}  // namespace internal
}  // namespace CORBA
