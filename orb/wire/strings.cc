// Heap strings of the mapping and the owning string member.
#include <cstring>
#include <new>

#include "orb/wire/wire.h"

namespace CORBA {

// The throwing new with a catch: the nothrow form wraps the same call in a
// handler of its own, which every decoded string would pay for.
char* string_alloc(ULong len) {
  char* s;
  try {
    s = new char[static_cast<size_t>(len) + 1];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  s[0] = '\0';
  return s;
}

char* string_dup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char* d = new (std::nothrow) char[n + 1];
  if (d) std::memcpy(d, s, n + 1);
  return d;
}

void string_free(char* s) { delete[] s; }

String_mgr::String_mgr(const String_mgr& o) : m_ptr(string_dup(o.m_ptr)) {}


String_mgr& String_mgr::operator=(const char* s) {
  if (s == m_ptr) return *this;
  char* copy = string_dup(s);
  string_free(m_ptr);
  m_ptr = copy;
  return *this;
}

String_mgr& String_mgr::operator=(const String_mgr& o) {
  if (this != &o) *this = static_cast<const char*>(o.m_ptr);
  return *this;
}

char* String_mgr::_retn() {
  char* s = m_ptr;
  m_ptr = nullptr;
  return s;
}

}  // namespace CORBA
