// Type codes: the stringified text, its parsed form, the table of live type
// codes, and the standard CDR TypeCode coding used inside anys.
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orb/call/internal.h"
#include "orb/objects/objects.h"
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
  static std::mutex mutex;
  static auto* table = new std::map<std::string, typeCode*, std::less<>>;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = table->find(text);
  if (it != table->end()) return it->second;
  typeCode* tc = TypeCodeAccess::make(text, kBuiltin);
  table->emplace(text, tc);
  return tc;
}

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
