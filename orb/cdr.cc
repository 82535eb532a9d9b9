// CDR coding (GIOP 1.2): the writer always writes little-endian, the reader
// honours the sender's byte order and never reads past its buffer.
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "orb/CORBA.h"

namespace CORBA {
namespace {

template <class T>
T byteSwap(T v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  for (size_t i = 0; i < sizeof(T) / 2; ++i) {
    unsigned char t = b[i];
    b[i] = b[sizeof(T) - 1 - i];
    b[sizeof(T) - 1 - i] = t;
  }
  std::memcpy(&v, b, sizeof(T));
  return v;
}

}  // namespace

// ---------------------------------------------------------------- writer
namespace {
// The heap storage of the last large writer destroyed on this thread, kept
// for the next one: a stream of large replies then reuses one buffer instead
// of allocating, zero-filling and faulting in fresh pages on every call.
struct SpareBuffer {
  Octet* data = nullptr;
  size_t capacity = 0;
  // A writer destroyed after this (a static one, at exit) then frees its own
  // buffer instead of handing it over.
  ~SpareBuffer() {
    delete[] data;
    data = nullptr;
    capacity = std::numeric_limits<size_t>::max();
  }
};
thread_local SpareBuffer t_spare;
}  // namespace

CdrWriter::CdrWriter() = default;

CdrWriter::CdrWriter(const CdrWriter& o) { std::memcpy(grow(o.m_size), o.data(), o.m_size); }

CdrWriter& CdrWriter::operator=(const CdrWriter& o) {
  if (this != &o) {
    m_size = 0;
    std::memcpy(grow(o.m_size), o.data(), o.m_size);
  }
  return *this;
}

CdrWriter::~CdrWriter() {
  if (!m_heap) return;
  if (m_capacity > t_spare.capacity) {
    std::swap(m_heap, t_spare.data);
    std::swap(m_capacity, t_spare.capacity);
  }
  delete[] m_heap;
}

void CdrWriter::clear() { m_size = 0; }

Octet* CdrWriter::spill(size_t n) {
  const size_t cap = m_heap ? m_capacity : kInline;
  if (n > std::numeric_limits<size_t>::max() - m_size) throw std::bad_alloc();
  if (m_size + n > cap) {
    size_t want = cap * 2;
    if (want < m_size + n) want = m_size + n;
    Octet* fresh;
    if (t_spare.data && t_spare.capacity >= want) {
      fresh = t_spare.data;
      want = t_spare.capacity;
      t_spare.data = nullptr;
      t_spare.capacity = 0;
    } else {
      fresh = new Octet[want];  // no zero fill: every byte is written before it is read
    }
    std::memcpy(fresh, data(), m_size);
    delete[] m_heap;
    m_heap = fresh;
    m_capacity = want;
  }
  Octet* p = (m_heap ? m_heap : m_inline) + m_size;
  m_size += n;
  return p;
}

void CdrWriter::putOctet(Octet v) { *grow(1) = v; }

#define QOR_PUT(NAME, T)             \
  void CdrWriter::NAME(T v) {        \
    align(sizeof(T));                \
    std::memcpy(grow(sizeof(T)), &v, sizeof(T)); \
  }
QOR_PUT(putShort, Short)
QOR_PUT(putUShort, UShort)
QOR_PUT(putLong, Long)
QOR_PUT(putULong, ULong)
QOR_PUT(putFloat, Float)
QOR_PUT(putDouble, Double)
#undef QOR_PUT

void CdrWriter::putString(const char* s) {
  if (!s) s = "";
  size_t n = std::strlen(s) + 1;
  putULong(static_cast<ULong>(n));
  std::memcpy(grow(n), s, n);
}

void CdrWriter::putOctets(const void* p, size_t n) {
  if (n) std::memcpy(grow(n), p, n);
}

void CdrWriter::_patchULong(size_t offset, ULong v) {
  if (offset <= m_size && m_size - offset >= sizeof v)
    std::memcpy((m_heap ? m_heap : m_inline) + offset, &v, sizeof v);
}

void CdrWriter::putLongs(const Long* p, ULong n) {
  if (!n) return;
  align(4);
  std::memcpy(grow(size_t(n) * 4), p, size_t(n) * 4);
}

void CdrWriter::putULongs(const ULong* p, ULong n) {
  if (!n) return;
  align(4);
  std::memcpy(grow(size_t(n) * 4), p, size_t(n) * 4);
}

void CdrWriter::putDoubles(const Double* p, ULong n) {
  if (!n) return;
  align(8);
  std::memcpy(grow(size_t(n) * 8), p, size_t(n) * 8);
}

// ---------------------------------------------------------------- reader
void CdrReader::fail(ULong minor) {
  if (m_minor == 0) m_minor = minor ? minor : MINOR_TRUNCATED;
}

bool CdrReader::skip(size_t n) {
  if (failed()) return false;
  if (n > remaining()) {
    fail(MINOR_LENGTH);
    return false;
  }
  m_pos += n;
  return true;
}

bool CdrReader::getOctet(Octet& v) {
  if (failed()) return false;
  if (remaining() < 1) {
    fail(MINOR_TRUNCATED);
    return false;
  }
  v = m_data[m_pos++];
  return true;
}

#define QOR_GET(NAME, T)                      \
  bool CdrReader::NAME(T& v) {                \
    if (!align(sizeof(T))) return false;      \
    if (remaining() < sizeof(T)) {            \
      fail(MINOR_TRUNCATED);                  \
      return false;                           \
    }                                         \
    T t;                                      \
    std::memcpy(&t, m_data + m_pos, sizeof(T)); \
    m_pos += sizeof(T);                       \
    v = m_little ? t : byteSwap(t);           \
    return true;                              \
  }
QOR_GET(getShort, Short)
QOR_GET(getUShort, UShort)
QOR_GET(getLong, Long)
QOR_GET(getULong, ULong)
QOR_GET(getFloat, Float)
QOR_GET(getDouble, Double)
#undef QOR_GET

bool CdrReader::getStringView(const char*& s, ULong& len) {
  size_t start = m_pos;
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
  (void)start;
  m_pos += n;
  s = text;
  len = n - 1;
  return true;
}

bool CdrReader::getString(char*& s) {
  const char* view;
  ULong len;
  if (!getStringView(view, len)) return false;
  char* copy = string_alloc(len);
  if (!copy) {
    fail(MINOR_NO_MEMORY);
    return false;
  }
  std::memcpy(copy, view, size_t(len) + 1);
  s = copy;
  return true;
}

bool CdrReader::getOctets(void* p, size_t n) {
  if (failed()) return false;
  if (n > remaining()) {
    fail(MINOR_LENGTH);
    return false;
  }
  if (n) std::memcpy(p, m_data + m_pos, n);
  m_pos += n;
  return true;
}

namespace {
template <class T>
bool getArray(CdrReader& r, const Octet* data, size_t& pos, T* p, ULong n) {
  if (r.failed()) return false;
  if (n == 0) return true;
  if (!r.align(sizeof(T))) return false;
  if (size_t(n) > std::numeric_limits<size_t>::max() / sizeof(T)) {
    r.fail(MINOR_OVERFLOW);
    return false;
  }
  size_t bytes = size_t(n) * sizeof(T);
  if (bytes > r.remaining()) {
    r.fail(MINOR_LENGTH);
    return false;
  }
  std::memcpy(p, data + pos, bytes);
  if (!r.littleEndian())
    for (ULong i = 0; i < n; ++i) p[i] = byteSwap(p[i]);
  pos += bytes;
  return true;
}
}  // namespace

bool CdrReader::getLongs(Long* p, ULong n) { return getArray(*this, m_data, m_pos, p, n); }
bool CdrReader::getULongs(ULong* p, ULong n) { return getArray(*this, m_data, m_pos, p, n); }
bool CdrReader::getDoubles(Double* p, ULong n) { return getArray(*this, m_data, m_pos, p, n); }

bool CdrReader::canHold(ULong count, size_t minElemSize) {
  if (failed()) return false;
  if (minElemSize == 0) minElemSize = 1;
  if (size_t(count) > remaining() / minElemSize) {
    fail(MINOR_LENGTH);
    return false;
  }
  return true;
}

}  // namespace CORBA
