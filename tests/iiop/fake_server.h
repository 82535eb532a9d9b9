// A scripted GIOP server on 127.0.0.1 with an ephemeral port, in the test's
// own process: each connection has a thread that reads requests and hands
// them to the test's handler, which answers with whatever bytes it likes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orb/CORBA.h"

namespace qortest {

struct GiopRequest {
  CORBA::ULong id = 0;
  bool responseExpected = true;
  std::string key;
  std::string operation;
  std::vector<CORBA::Octet> body;  // the in arguments, aligned from their start
  int connection = 0;              // 1 for the first connection accepted, ...
  int index = 0;                   // 1 for the first request the server read, ...
};

class FakeConnection {
 public:
  explicit FakeConnection(int fd) : m_fd(fd) {}
  void write(const std::vector<CORBA::Octet>& bytes);
  void close();  // FIN
  void reset();  // RST
  bool closed() const { return m_closed; }

 private:
  int m_fd;
  bool m_closed = false;
};

class FakeServer {
 public:
  typedef std::function<void(FakeConnection&, const GiopRequest&)> Handler;
  explicit FakeServer(Handler handler, int backlog = 16);
  ~FakeServer();
  CORBA::UShort port() const { return m_port; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }
  int connections() const { return m_connections.load(); }
  int requests() const { return m_requests.load(); }
  void setHandler(Handler h);

  // A request whose message is longer than `bytes` is read that far only (at
  // least its 12-byte header): then its connection resets (RST) or, held,
  // reads nothing more while the server lives. The receive buffer is made
  // small, so that a client writing to a held connection soon has to wait;
  // call before the first connection.
  enum class Cut { Reset, Hold };
  void cutRequestsAfter(size_t bytes, Cut how);

 private:
  void acceptLoop();
  void serve(int fd, int index);
  Handler handler();
  int m_listen = -1;
  CORBA::UShort m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_requests{0};
  std::atomic<size_t> m_cutAfter{SIZE_MAX};
  std::atomic<Cut> m_cut{Cut::Reset};
  std::mutex m_mutex;
  Handler m_handler;
  std::vector<int> m_fds;
  std::vector<std::thread> m_threads;
  std::thread m_acceptor;
};

// Answers "twice" with 2*v: each caller knows what its own answer must be.
void answerTwice(FakeConnection& c, const GiopRequest& r);

// ---- messages a server writes
// A GIOP 1.2 Reply: header, reply header (with the given service contexts) and body.
std::vector<CORBA::Octet> replyMessage(CORBA::ULong id, CORBA::ULong status,
                                       const CORBA::CdrWriter& body, CORBA::ULong contexts = 0);
std::vector<CORBA::Octet> replyMessage(CORBA::ULong id, CORBA::ULong status,
                                       const std::vector<CORBA::Octet>& body,
                                       CORBA::ULong contexts = 0);
// A message of the given type with a raw body.
std::vector<CORBA::Octet> message(CORBA::Octet type, const std::vector<CORBA::Octet>& body,
                                  CORBA::Octet major = 1, CORBA::Octet minor = 2,
                                  CORBA::Octet flags = 1);
// A normal reply cut into a first message of `first` bytes and fragments of
// at most `piece` payload bytes (both multiples of 8).
std::vector<CORBA::Octet> fragmentedReply(CORBA::ULong id, const CORBA::CdrWriter& body,
                                          size_t piece, CORBA::ULong fragmentId,
                                          size_t first = 40);
// A system exception reply body.
CORBA::CdrWriter systemExceptionBody(const char* repoId, CORBA::ULong minor, CORBA::ULong completed);
// An IOR of an object at 127.0.0.1:port with that key, as reply bytes.
void putReference(CORBA::CdrWriter& w, const char* repoId, CORBA::UShort port, const std::string& key);

}  // namespace qortest
