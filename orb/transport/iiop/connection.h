// One TCP connection to a server, used by one call at a time.
#pragma once

#include <netdb.h>
#include <sys/uio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "orb/transport/transport.h"
#include "orb/wire/wire.h"

namespace CORBA {
namespace iiop {

// When a wait must end; "none" waits as long as it takes.
class Deadline {
 public:
  typedef std::chrono::steady_clock Clock;
  static Deadline after(ULong ms);  // 0: none
  // The call's deadline; the first hop of a call starts it from the call
  // timeout. Null: one from the call timeout, for this exchange alone.
  static Deadline of(CallDeadline* call);
  Deadline sooner(ULong ms) const;  // the earlier of this and ms from now
  // The first of `parts` equal shares of the time left (none stays none).
  Deadline share(size_t parts) const;
  bool none() const { return m_none; }
  bool passed() const { return !m_none && Clock::now() >= m_at; }
  Clock::time_point at() const { return m_at; }  // when not none
  int remainingMs() const;  // for poll: at least 0

 private:
  bool m_none = true;
  Clock::time_point m_at;
};

class Connection {
 public:
  enum class Io { Ok, Lost, Timeout };

  // A connected socket (TCP_NODELAY), or null with minor set to MINOR_RESOLVE,
  // MINOR_CONNECT or MINOR_CONNECT_TIMEOUT. Resolving the host counts against
  // `by`; each address it resolves to is tried in turn, each within an equal
  // share of the time left.
  static std::unique_ptr<Connection> open(const std::string& host, UShort port,
                                          const Deadline& by, ULong& minor);
  // The same over addresses resolved elsewhere.
  static std::unique_ptr<Connection> open(const std::vector<const addrinfo*>& addresses,
                                          const Deadline& by, ULong& minor);
  // A connection over a socket made elsewhere (tests, fuzzing); closes it.
  static std::unique_ptr<Connection> adopt(int fd) {
    return std::unique_ptr<Connection>(new Connection(fd));
  }
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Without blocking: the server has neither closed the connection nor sent
  // anything unasked (a CloseConnection, say) while it was idle.
  bool idleAndOpen() const;
  // Since when the connection has waited in its pool.
  void markIdle() { m_idleSince = std::chrono::steady_clock::now(); }
  std::chrono::steady_clock::duration idleFor() const { return std::chrono::steady_clock::now() - m_idleSince; }

  // Writes every byte of iov; written tells how many went out.
  Io writeAll(const iovec* iov, int count, const Deadline& d, size_t& written);
  // Reads at least min and at most max bytes.
  Io readSome(Octet* dst, size_t min, size_t max, size_t& got, const Deadline& d);
  Io readExact(Octet* dst, size_t n, const Deadline& d) {
    size_t got;
    return readSome(dst, n, n, got, d);
  }
  // Bytes read past the message they came with; read again before the socket.
  void keep(const Octet* p, size_t n) {
    m_kept.assign(p, p + n);
    m_keptPos = 0;
  }
  bool holdsUnread() const { return m_keptPos < m_kept.size(); }
  int fd() const { return m_fd; }  // to poll idle connections together

  ULong nextRequestId() { return m_nextRequestId++; }
  CdrWriter& header() { return m_header; }  // the request header, rewritten per call

 private:
  explicit Connection(int fd) : m_fd(fd) {}
  bool waitFor(short events, const Deadline& d, Io& failure) const;
  int m_fd;
  ULong m_nextRequestId = 1;
  std::vector<Octet> m_kept;
  size_t m_keptPos = 0;
  CdrWriter m_header;
  std::chrono::steady_clock::time_point m_idleSince;
};

}  // namespace iiop
}  // namespace CORBA
