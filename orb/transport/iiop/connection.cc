// TCP connections: connect with a timeout, whole writes and bounded reads.
#include "orb/transport/iiop/connection.h"
#include "orb/transport/iiop/resolver.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace CORBA {
namespace iiop {

Deadline Deadline::after(ULong ms) {
  Deadline d;
  if (ms) {
    d.m_none = false;
    d.m_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  return d;
}

Deadline Deadline::of(CallDeadline* call) {
  if (!call) return after(IT_callTimeout());
  if (call->at == 0) {
    const ULong ms = IT_callTimeout();
    call->at = ms ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                        (Clock::now() + std::chrono::milliseconds(ms)).time_since_epoch())
                        .count()
                  : CallDeadline::kNone;
  }
  Deadline d;
  if (call->at != CallDeadline::kNone) {
    d.m_none = false;
    d.m_at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(call->at)));
  }
  return d;
}

Deadline Deadline::sooner(ULong ms) const {
  Deadline d = after(ms);
  if (d.none() || (!m_none && m_at < d.m_at)) return *this;
  return d;
}

Deadline Deadline::share(size_t parts) const {
  if (m_none || parts <= 1) return *this;
  const Clock::time_point now = Clock::now();
  if (m_at <= now) return *this;
  Deadline d = *this;
  d.m_at = now + (m_at - now) / static_cast<Clock::rep>(parts);
  return d;
}

int Deadline::remainingMs() const {
  if (m_none) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(m_at - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

namespace {
// Waits until fd is connected; 0 when it is, else the minor code.
ULong finishConnect(int fd, const Deadline& d) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, d.remainingMs());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return MINOR_CONNECT_TIMEOUT;
    if (n < 0) return MINOR_CONNECT;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return MINOR_CONNECT;
    return 0;
  }
}

// A connected socket to a, or -1 with minor set.
int connectTo(const addrinfo& a, const Deadline& d, ULong& minor) {
  int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) {
    minor = MINOR_CONNECT;
    return -1;
  }
  ULong failure = 0;
  if (connect(fd, a.ai_addr, a.ai_addrlen) != 0)
    failure = errno == EINPROGRESS ? finishConnect(fd, d) : MINOR_CONNECT;
  if (failure) {
    close(fd);
    minor = failure;
    return -1;
  }
  return fd;
}
}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& host, UShort port,
                                             const Deadline& by, ULong& minor) {
  std::shared_ptr<const Addresses> addresses = resolve(host, port, by, minor);
  if (!addresses) return nullptr;
  return open(addresses->all(), by, minor);
}

std::unique_ptr<Connection> Connection::open(const std::vector<const addrinfo*>& addresses,
                                             const Deadline& by, ULong& minor) {
  minor = MINOR_CONNECT;
  int fd = -1;
  // One address that does not answer must not use up the time of the others.
  for (size_t i = 0; i < addresses.size() && fd < 0; ++i) {
    if (by.passed()) {
      minor = MINOR_CONNECT_TIMEOUT;
      break;
    }
    fd = connectTo(*addresses[i], by.share(addresses.size() - i), minor);
  }
  if (fd < 0) return nullptr;
  // Calls block in their own thread; only waits with a deadline poll first.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  minor = 0;
  return std::unique_ptr<Connection>(new Connection(fd));
}

Connection::~Connection() { close(m_fd); }

bool Connection::idleAndOpen() const {
  if (holdsUnread()) return false;
  char c;
  ssize_t n = recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool Connection::waitFor(short events, const Deadline& d, Io& failure) const {
  if (d.none()) return true;
  for (;;) {
    pollfd p{m_fd, events, 0};
    int n = poll(&p, 1, d.remainingMs());
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    failure = n == 0 ? Io::Timeout : Io::Lost;
    return false;
  }
}

Connection::Io Connection::writeAll(const iovec* iov, int count, const Deadline& d,
                                    size_t& written) {
  written = 0;
  iovec parts[4];
  int n = 0;
  for (int i = 0; i < count && n < 4; ++i)
    if (iov[i].iov_len) parts[n++] = iov[i];
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = static_cast<size_t>(n);
  const int flags = MSG_NOSIGNAL | (d.none() ? 0 : MSG_DONTWAIT);
  while (m.msg_iovlen > 0) {
    // A request without a body is one buffer: send spares the kernel the iovec import.
    ssize_t sent = m.msg_iovlen == 1 ? send(m_fd, m.msg_iov[0].iov_base, m.msg_iov[0].iov_len, flags)
                                     : sendmsg(m_fd, &m, flags);
    if (sent < 0) {
      Io failure = Io::Lost;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, d, failure)) continue;
      return failure;
    }
    written += static_cast<size_t>(sent);
    size_t left = static_cast<size_t>(sent);
    while (m.msg_iovlen > 0 && left >= m.msg_iov[0].iov_len) {
      left -= m.msg_iov[0].iov_len;
      ++m.msg_iov;
      --m.msg_iovlen;
    }
    if (m.msg_iovlen > 0) {
      m.msg_iov[0].iov_base = static_cast<char*>(m.msg_iov[0].iov_base) + left;
      m.msg_iov[0].iov_len -= left;
    }
  }
  return Io::Ok;
}

Connection::Io Connection::readSome(Octet* dst, size_t min, size_t max, size_t& got,
                                    const Deadline& d) {
  got = 0;
  if (holdsUnread()) {
    size_t n = m_kept.size() - m_keptPos;
    if (n > max) n = max;
    std::memcpy(dst, m_kept.data() + m_keptPos, n);
    m_keptPos += n;
    got = n;
  }
  // Without a deadline one blocking recv waits for a whole exact read.
  const int flags = !d.none() ? MSG_DONTWAIT : (min == max ? MSG_WAITALL : 0);
  while (got < min) {
    Io failure = Io::Lost;
    if (!waitFor(POLLIN, d, failure)) return failure;
    ssize_t n = recv(m_fd, dst + got, max - got, flags);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      return Io::Lost;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Io::Lost;
    }
  }
  return Io::Ok;
}

}  // namespace iiop
}  // namespace CORBA
