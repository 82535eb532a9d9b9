// Wire coding: strings, counted arrays, and the CDR writer and bounds-checked
// reader every request and reply goes through.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "orb/base.h"

namespace CORBA {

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

// ---------------------------------------------------------------- counted arrays
void* _IT_vecAlloc(size_t elemSize, ULong n);  // null for n == 0 or failure
ULong _IT_vecNElems(const void* p);
void _IT_vecFree(void* p);

// ---------------------------------------------------------------- CDR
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

}  // namespace CORBA
