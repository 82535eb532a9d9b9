#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "orb/transport/loopback.h"

namespace qortest {
namespace {
bool readAll(int fd, CORBA::Octet* p, size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Parses a little-endian GIOP 1.2 Request (all this runtime sends).
bool parseRequest(const std::vector<CORBA::Octet>& m, GiopRequest& r) {
  CORBA::CdrReader in(m.data(), m.size(), true);
  CORBA::ULong size, keyLen, contexts;
  CORBA::Octet flags, reserved;
  CORBA::Short disposition;
  const char* op;
  CORBA::ULong opLen;
  if (!in.skip(8) || !in.getULong(size) || !in.getULong(r.id) || !in.getOctet(flags) ||
      !in.getOctet(reserved) || !in.getOctet(reserved) || !in.getOctet(reserved) ||
      !in.getShort(disposition) || !in.getULong(keyLen) || keyLen > in.remaining())
    return false;
  r.responseExpected = (flags & 1) != 0;
  r.key.assign(reinterpret_cast<const char*>(in._cursor()), keyLen);
  in.skip(keyLen);
  if (!in.getStringView(op, opLen) || !in.getULong(contexts) || contexts != 0) return false;
  r.operation.assign(op, opLen);
  if (in.remaining() > 0 && !in.align(8)) return false;
  r.body.assign(in._cursor() ? in._cursor() : m.data() + m.size(), m.data() + m.size());
  return true;
}
}  // namespace

void FakeConnection::write(const std::vector<CORBA::Octet>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void FakeConnection::close() {
  shutdown(m_fd, SHUT_RDWR);
  m_closed = true;
}

void FakeConnection::reset() {
  // Closed with a zero linger, the socket ends with a reset instead of a FIN.
  linger l{1, 0};
  setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  m_closed = true;
}

FakeServer::FakeServer(Handler handler, int backlog) : m_handler(std::move(handler)) {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, backlog) != 0)
    throw std::runtime_error("fake server: cannot listen");
  socklen_t len = sizeof a;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_acceptor = std::thread([this] { acceptLoop(); });
}

FakeServer::~FakeServer() {
  m_stopping = true;
  shutdown(m_listen, SHUT_RDWR);
  m_acceptor.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : m_threads) t.join();
  ::close(m_listen);
}

void FakeServer::cutRequestsAfter(size_t bytes, Cut how) {
  int size = 64 * 1024;  // accepted connections take it from the listener
  setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  m_cut = how;
  m_cutAfter = bytes < 12 ? 12 : bytes;
}

void FakeServer::setHandler(Handler h) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handler = std::move(h);
}

FakeServer::Handler FakeServer::handler() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handler;
}

void FakeServer::acceptLoop() {
  for (;;) {
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, 50) < 0 || m_stopping) return;
    if (!(p.revents & POLLIN)) continue;
    int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (m_stopping) return;
      continue;
    }
    const int index = ++m_connections;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fds.push_back(fd);
    m_threads.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void FakeServer::serve(int fd, int index) {
  FakeConnection conn(fd);
  for (;;) {
    std::vector<CORBA::Octet> m(12);
    if (!readAll(fd, m.data(), 12)) break;
    CORBA::ULong size;
    std::memcpy(&size, m.data() + 8, 4);
    if (std::memcmp(m.data(), "GIOP", 4) != 0 || size > (64u << 20)) break;
    const size_t cut = m_cutAfter.load();
    if (12 + size > cut) {
      m.resize(cut);
      if (!readAll(fd, m.data() + 12, cut - 12)) break;
      if (m_cut.load() == Cut::Reset) {
        conn.reset();
      } else {
        while (!m_stopping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      break;
    }
    m.resize(12 + size);
    if (!readAll(fd, m.data() + 12, size)) break;
    GiopRequest r;
    if (m[7] != 0 || !parseRequest(m, r)) break;
    r.connection = index;
    r.index = ++m_requests;
    handler()(conn, r);
    if (conn.closed()) break;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& f : m_fds)
    if (f == fd) f = -1;
  ::close(fd);
}

// ---------------------------------------------------------------- messages
std::vector<CORBA::Octet> message(CORBA::Octet type, const std::vector<CORBA::Octet>& body,
                                  CORBA::Octet major, CORBA::Octet minor, CORBA::Octet flags) {
  const CORBA::ULong size = static_cast<CORBA::ULong>(body.size());
  std::vector<CORBA::Octet> m(12 + body.size());
  const CORBA::Octet head[8] = {'G', 'I', 'O', 'P', major, minor, flags, type};
  std::memcpy(m.data(), head, 8);
  for (int i = 0; i < 4; ++i)
    m[8 + static_cast<size_t>(i)] = static_cast<CORBA::Octet>(flags & 1 ? size >> (8 * i) : size >> (24 - 8 * i));
  if (!body.empty()) std::memcpy(m.data() + 12, body.data(), body.size());
  return m;
}

namespace {
// Reply header and body in message coordinates (the 12-byte header included).
CORBA::CdrWriter replyPayload(CORBA::ULong id, CORBA::ULong status, const CORBA::Octet* body,
                              size_t bodySize, CORBA::ULong contexts) {
  CORBA::CdrWriter w;
  w.putOctets("GIOP\1\2\1\1\0\0\0\0", 12);
  w.putULong(id);
  w.putULong(status);
  w.putULong(contexts);
  for (CORBA::ULong i = 0; i < contexts; ++i) {  // made-up contexts a client must skip
    w.putULong(0x51000000u + i);
    w.putULong(3);
    w.putOctets("abc", 3);
  }
  if (bodySize) {
    w.align(8);
    w.putOctets(body, bodySize);
  }
  return w;
}
}  // namespace

std::vector<CORBA::Octet> replyMessage(CORBA::ULong id, CORBA::ULong status,
                                       const std::vector<CORBA::Octet>& body,
                                       CORBA::ULong contexts) {
  CORBA::CdrWriter w = replyPayload(id, status, body.data(), body.size(), contexts);
  std::vector<CORBA::Octet> m = w.bytes();
  const CORBA::ULong size = static_cast<CORBA::ULong>(m.size() - 12);
  std::memcpy(m.data() + 8, &size, 4);
  return m;
}

std::vector<CORBA::Octet> replyMessage(CORBA::ULong id, CORBA::ULong status,
                                       const CORBA::CdrWriter& body, CORBA::ULong contexts) {
  return replyMessage(id, status, body.bytes(), contexts);
}

std::vector<CORBA::Octet> fragmentedReply(CORBA::ULong id, const CORBA::CdrWriter& body,
                                          size_t piece, CORBA::ULong fragmentId,
                                          size_t first) {
  std::vector<CORBA::Octet> whole = replyMessage(id, 0, body);
  // The first message ends on an 8-byte boundary; each fragment's data then
  // continues the stream at the alignment it had in the whole message.
  size_t firstEnd = first;
  if (firstEnd > whole.size()) firstEnd = whole.size();
  std::vector<CORBA::Octet> out(whole.begin(), whole.begin() + static_cast<long>(firstEnd));
  out[6] |= 2;
  CORBA::ULong size = static_cast<CORBA::ULong>(firstEnd - 12);
  std::memcpy(out.data() + 8, &size, 4);
  for (size_t at = firstEnd; at < whole.size(); at += piece) {
    size_t n = std::min(piece, whole.size() - at);
    std::vector<CORBA::Octet> payload(4);
    std::memcpy(payload.data(), &fragmentId, 4);
    payload.insert(payload.end(), whole.begin() + static_cast<long>(at),
                   whole.begin() + static_cast<long>(at + n));
    std::vector<CORBA::Octet> f = message(7, payload, 1, 2, at + n < whole.size() ? 3 : 1);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

CORBA::CdrWriter systemExceptionBody(const char* repoId, CORBA::ULong minor, CORBA::ULong completed) {
  CORBA::CdrWriter w;
  w.putString(repoId);
  w.putULong(minor);
  w.putULong(completed);
  return w;
}

void putReference(CORBA::CdrWriter& w, const char* repoId, CORBA::UShort port, const std::string& key) {
  CORBA::ObjectReferenceImpl ref(repoId, "127.0.0.1", port, "");
  ref.key = key;
  CORBA::IT_writeObjRef(w, &ref);
}

void answerTwice(FakeConnection& c, const GiopRequest& r) {
  CORBA::CdrReader in(r.body.data(), r.body.size(), true);
  CORBA::Long v = 0;
  in.getLong(v);
  CORBA::CdrWriter out;
  out.putLong(2 * v);
  c.write(replyMessage(r.id, 0, out));
}

}  // namespace qortest
