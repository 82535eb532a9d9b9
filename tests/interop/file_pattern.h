// The 1 MiB file the interop server streams and expects back, shared by the
// omniORB server and our client tests (plain C++, no ORB headers).
#pragma once

#include <cstddef>

namespace interop {

constexpr long kFileSize = 1L << 20;
// Not a divisor of the size: the last packet is a short one.
constexpr long kPacketSize = 100000;
constexpr long kPackets = (kFileSize + kPacketSize - 1) / kPacketSize;

// Depends on the position at several scales, so a packet out of order, lost
// or repeated changes what arrives.
inline unsigned char fileByte(long i) {
  unsigned long u = static_cast<unsigned long>(i);
  return static_cast<unsigned char>((u * 131u) ^ (u >> 8) ^ (u >> 16) * 7u);
}

}  // namespace interop
