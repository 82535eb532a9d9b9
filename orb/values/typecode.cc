// Type codes: the stringified text, its parsed form and the table of live
// type codes.
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orb/call/internal.h"
#include "orb/objects/objects.h"
#include "orb/process/internal.h"
#include "orb/values/internal.h"
#include "orb/values/values.h"
#include "orb/wire/wire.h"

namespace CORBA {

enum TypeCodeMode { kPublic = 0, kBuiltin = 1, kOwned = 2 };

struct TypeCodeAccess {
  static typeCode* make(const char* text, int mode) { return new typeCode(text, mode); }
};

namespace {
using internal::TcKind;
using internal::TcNode;

struct LiveTypeCodes {
  std::mutex mutex;
  std::multimap<std::string, typeCode*, std::less<>> byText;
};
LiveTypeCodes& live() {
  static auto* l = new LiveTypeCodes;
  return *l;
}
const internal::HeldAcrossFork kLiveHeld(internal::ForkRank::LiveTypeCodes, live().mutex);

// Guards the runtime's own type codes (builtinTypeCode), which are made under it.
std::mutex g_builtinMutex;
const internal::HeldAcrossFork kBuiltinHeld(internal::ForkRank::BuiltinTypeCodes, g_builtinMutex);

class Parser {
 public:
  explicit Parser(const std::string& s) : m_s(s) {}

  std::unique_ptr<TcNode> parseAll() {
    auto n = code(0);
    if (!n || m_pos != m_s.size()) return nullptr;
    return n;
  }

 private:
  bool at(const char* lit) const { return m_s.compare(m_pos, std::strlen(lit), lit) == 0; }
  bool eof() const { return m_pos >= m_s.size(); }
  char peek() const { return eof() ? '\0' : m_s[m_pos]; }
  bool expect(char c) {
    if (peek() != c) return false;
    ++m_pos;
    return true;
  }
  // Text up to (not including) the first of stops or the end; refuses the
  // structural characters outside stops.
  bool token(const char* stops, bool needStop, std::string& out) {
    size_t start = m_pos;
    while (!eof() && !std::strchr(stops, m_s[m_pos])) {
      if (std::strchr("~{},", m_s[m_pos])) return false;
      ++m_pos;
    }
    if (needStop && eof()) return false;
    out.assign(m_s, start, m_pos - start);
    return !out.empty();
  }

  std::unique_ptr<TcNode> basic(TcKind k, size_t len) {
    auto n = std::make_unique<TcNode>();
    n->kind = k;
    m_pos += len;
    return n;
  }

  std::unique_ptr<TcNode> code(int depth) {
    if (depth > internal::kMaxValueDepth) return nullptr;
    size_t start = m_pos;
    std::unique_ptr<TcNode> n;
    if (at("O#")) {
      n = std::make_unique<TcNode>();
      n->kind = TcKind::ObjRef;
      m_pos += 2;
      if (!token("~", true, n->repoId) || !expect('~') || !token("},", false, n->name))
        return nullptr;
    } else if (at("R#")) {
      n = std::make_unique<TcNode>();
      n->kind = TcKind::Struct;
      m_pos += 2;
      if (!token("~", true, n->repoId) || !expect('~') || !token("~", true, n->name) ||
          !expect('~'))
        return nullptr;
      while (!eof() && peek() != '}') {
        std::string field;
        if (!token("{", true, field) || !expect('{')) return nullptr;
        auto child = code(depth + 1);
        if (!child || !expect('}')) return nullptr;
        n->fields.emplace_back(std::move(field), std::move(child));
        if (peek() != ',') break;
        ++m_pos;
      }
    } else if (at("E#")) {
      n = std::make_unique<TcNode>();
      n->kind = TcKind::Enum;
      m_pos += 2;
      if (!token("~", true, n->repoId) || !expect('~') || !token("~", true, n->name) ||
          !expect('~'))
        return nullptr;
      for (;;) {
        std::string e;
        if (!token(",}", false, e)) return nullptr;
        n->enumerators.push_back(std::move(e));
        if (peek() != ',') break;
        ++m_pos;
      }
    } else if (at("S{")) {
      n = std::make_unique<TcNode>();
      n->kind = TcKind::Sequence;
      m_pos += 2;
      n->element = code(depth + 1);
      if (!n->element || !expect('}') || !expect(',')) return nullptr;
      if (!std::isdigit(static_cast<unsigned char>(peek()))) return nullptr;
      unsigned long long bound = 0;
      while (std::isdigit(static_cast<unsigned char>(peek()))) {
        bound = bound * 10 + static_cast<unsigned>(m_s[m_pos++] - '0');
        if (bound > 0xFFFFFFFFull) return nullptr;
      }
      n->bound = static_cast<ULong>(bound);
    } else if (at("ul")) {
      n = basic(TcKind::ULong, 2);
    } else if (at("us")) {
      n = basic(TcKind::UShort, 2);
    } else {
      switch (peek()) {
        case '0': n = basic(TcKind::String, 1); break;
        case 'o': n = basic(TcKind::Octet, 1); break;
        case 'l': n = basic(TcKind::Long, 1); break;
        case 'd': n = basic(TcKind::Double, 1); break;
        case 'a': n = basic(TcKind::Any, 1); break;
        case 's': n = basic(TcKind::Short, 1); break;
        case 'f': n = basic(TcKind::Float, 1); break;
        case 'b': n = basic(TcKind::Boolean, 1); break;
        default: return nullptr;
      }
    }
    n->text.assign(m_s, start, m_pos - start);
    return n;
  }

  const std::string& m_s;
  size_t m_pos = 0;
};

}  // namespace

// ---------------------------------------------------------------- typeCode
typeCode::typeCode(const char* text) : typeCode(text, kPublic) {}

typeCode::typeCode(const char* text, int mode) : m_text(text ? text : ""), m_node(nullptr) {
  m_shared = mode != kOwned;
  m_node = internal::parseTypeCode(m_text).release();
  if (m_shared) {
    LiveTypeCodes& l = live();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.byText.emplace(m_text, this);
  }
  if (mode == kPublic) internal::journalRegistration('+', "typeCode", m_text);
}

typeCode::~typeCode() {
  if (m_shared) {
    LiveTypeCodes& l = live();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto range = l.byText.equal_range(m_text);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == this) {
        l.byText.erase(it);
        break;
      }
    }
    // Builtins live for the whole process, so only public ones get here.
    internal::journalRegistration('-', "typeCode", m_text);
  }
  delete static_cast<const TcNode*>(m_node);
}

namespace internal {

std::unique_ptr<TcNode> parseTypeCode(const std::string& text) { return Parser(text).parseAll(); }

typeCode* findTypeCode(const char* text) {
  LiveTypeCodes& l = live();
  std::lock_guard<std::mutex> lock(l.mutex);
  auto range = l.byText.equal_range(text);
  typeCode* found = nullptr;
  for (auto it = range.first; it != range.second; ++it) found = it->second;  // the latest
  return found;
}

typeCode* newOwnedTypeCode(const char* text) { return TypeCodeAccess::make(text, kOwned); }

typeCode* builtinTypeCode(const char* text) {
  std::lock_guard<std::mutex> lock(g_builtinMutex);
  // Made under the lock, so that fork(), which takes it, never finds it half made.
  static auto* table = new std::map<std::string, typeCode*, std::less<>>;
  auto it = table->find(text);
  if (it != table->end()) return it->second;
  typeCode* tc = TypeCodeAccess::make(text, kBuiltin);
  table->emplace(text, tc);
  return tc;
}

}  // namespace internal
}  // namespace CORBA
