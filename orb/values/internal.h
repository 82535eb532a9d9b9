// Private to the runtime: the parsed form of type codes, the registries by
// key, and the generic coding, copying and freeing of values by type code.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orb/wire/wire.h"
#include "orb/values/values.h"

namespace CORBA {
namespace internal {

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
  // fork() holds it still with the runtime's other locks.
  std::mutex& lockForFork() { return m_mutex; }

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

// Layouts and buffers, shared by copying, freeing and coding (value_memory.cc).
AnySupportFn supportOf(const TcNode& n);  // of a struct's record
size_t elemSize(const TcNode& n);  // in memory
void* elemAt(const TcNode& e, void* buf, ULong i, size_t size);
void* allocBuffer(const TcNode& seq, ULong n);
void freeBuffer(const TcNode& seq, void* buf, ULong n);
ULong capacityFor(const TcNode& n, ULong length);
void* newValue(const TcNode& n);  // a default value on the heap; null for structs

void* copyValue(const TcNode& n, const void* v);  // deep copy, null when impossible
void freeValue(const TcNode& n, void* v);
void encodeValue(Request& r, const TcNode& n, const void* v);
void* decodeValue(Request& r, const TcNode& n);  // null (request failed) on error

// ---------------------------------------------------------------- any on requests
void putAnyImpl(Request& r, const any& a);
void getAnyImpl(Request& r, any& a);

}  // namespace internal
}  // namespace CORBA
