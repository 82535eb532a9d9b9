// CDR coding (GIOP 1.2): the writer always writes little-endian, the reader
// honours the sender's byte order and never reads past its buffer.
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "orb/wire/wire.h"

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

CdrWriter::CdrWriter(const CdrWriter& o) { std::memcpy(grow(o.m_size), o.data(), o.m_size); }

CdrWriter& CdrWriter::operator=(const CdrWriter& o) {
  if (this != &o) {
    m_size = 0;
    std::memcpy(grow(o.m_size), o.data(), o.m_size);
  }
  return *this;
}

void CdrWriter::releaseHeap() {
  Octet* heap = m_data;
  size_t capacity = m_capacity;
  if (capacity > t_spare.capacity) {
    std::swap(heap, t_spare.data);
    std::swap(capacity, t_spare.capacity);
  }
  delete[] heap;
}

Octet* CdrWriter::spill(size_t n) {
  const size_t cap = m_capacity;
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
    std::memcpy(fresh, m_data, m_size);
    if (m_data != m_inline) delete[] m_data;
    m_data = fresh;
    m_capacity = want;
  }
  Octet* p = m_data + m_size;
  m_size += n;
  return p;
}

// Length, pad and text with one growth check.
void CdrWriter::putString(const char* s) {
  if (!s) s = "";
  const size_t n = std::strlen(s) + 1;
  const size_t pad = (0 - m_size) & 3;
  Octet* p = grow(pad + 4 + n);
  std::memset(p, 0, 4);
  const ULong len = static_cast<ULong>(n);
  std::memcpy(p + pad, &len, 4);
  std::memcpy(p + pad + 4, s, n);
}

void CdrWriter::putOctets(const void* p, size_t n) {
  if (n) std::memcpy(grow(n), p, n);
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
  m_size = m_pos;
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
