// The raw TCP ping-pong both clients measure themselves against: given
// request bytes (those our client writes for one call), writes them on a
// plain socket and reads the server's whole reply, nothing else. No ORB code.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/tcp/timing.h"

namespace bench {

const size_t kGiopHeader = 12;

inline uint32_t giopSize(const uint8_t* header) {
  uint32_t v;
  std::memcpy(&v, header + 8, 4);
  return (header[6] & 1) ? v : __builtin_bswap32(v);  // this host is little-endian
}

inline uint32_t giopRequestId(const uint8_t* message) {
  uint32_t v;
  std::memcpy(&v, message + 12, 4);
  return (message[6] & 1) ? v : __builtin_bswap32(v);
}

inline int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Reads one whole GIOP message into buf (grown as needed); its size, or 0 when
// the peer closed, sent more than one message, or was quiet for timeoutMs.
inline size_t readMessage(int fd, std::vector<uint8_t>& buf, int timeoutMs = -1) {
  if (buf.size() < 64 * 1024) buf.resize(64 * 1024);
  size_t got = 0, total = kGiopHeader;
  while (got < total) {
    if (timeoutMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) != 1) return 0;
    }
    ssize_t n = recv(fd, buf.data() + got, buf.size() - got, 0);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
    if (got >= kGiopHeader) {
      total = kGiopHeader + giopSize(buf.data());
      if (buf.size() < total) buf.resize(total);
    }
  }
  return got == total ? total : 0;
}

inline bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

inline std::string toHex(const std::vector<uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

inline std::vector<uint8_t> fromHex(const char* s) {
  std::vector<uint8_t> b;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (; s[0] && s[1]; s += 2) b.push_back(static_cast<uint8_t>(nibble(s[0]) * 16 + nibble(s[1])));
  return b;
}

class RawPingPong {
 public:
  RawPingPong(int port, std::vector<uint8_t> request) : m_request(std::move(request)), m_buf(64 * 1024) {
    if (m_request.size() < kGiopHeader + 4 || !(m_request[6] & 1) ||
        giopSize(m_request.data()) != m_request.size() - kGiopHeader)
      fail("unexpected request bytes");
    m_fd = connectLoopback(port);
  }
  ~RawPingPong() { close(m_fd); }
  RawPingPong(const RawPingPong&) = delete;
  RawPingPong& operator=(const RawPingPong&) = delete;

  // One request, with a fresh request id as our client's have, and its reply.
  bool roundTrip() {
    ++m_id;
    std::memcpy(m_request.data() + 12, &m_id, 4);
    if (send(m_fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m_request.size()))
      return false;
    return readMessage(m_fd, m_buf) != 0 && m_buf[7] == 1 && giopRequestId(m_buf.data()) == m_id;
  }

 private:
  std::vector<uint8_t> m_request;
  std::vector<uint8_t> m_buf;
  int m_fd = -1;
  uint32_t m_id = 0;
};

}  // namespace bench
