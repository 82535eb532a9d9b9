// What the TCP tests share: a server's answer to "scale", the outcome of a
// call, and a fixture that binds to a scripted server and puts the settings back.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "orb/CORBA.h"
#include "tests/protocol/test_iface.h"

namespace qortest {

// Replies to "scale" with 2*v as the result's out argument, v+f as the result.
inline void answerScale(FakeConnection& c, const GiopRequest& r) {
  CORBA::CdrReader in(r.body.data(), r.body.size(), true);
  CORBA::Long v = 0;
  CORBA::Double f = 0;
  in.getLong(v);
  in.getDouble(f);
  CORBA::CdrWriter out;
  out.putShort(static_cast<CORBA::Short>(v + f));
  out.putLong(2 * v);
  out.putOctet(1);
  c.write(qortest::replyMessage(r.id, 0, out));
}

// Every request a server saw, in order, each answered as answerScale does.
struct SeenRequests {
  std::mutex mutex;
  std::vector<GiopRequest> requests;
  FakeServer::Handler answerScale() {
    return [this](FakeConnection& c, const GiopRequest& r) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(r);
      }
      qortest::answerScale(c, r);
    };
  }
};

// The server will not process the request: CloseConnection, then FIN.
inline void closeConnection(FakeConnection& c, const GiopRequest& = GiopRequest()) {
  c.write(qortest::message(5, {}));
  c.close();
}

struct Outcome {
  std::string id;
  CORBA::ULong minor = 0;
  CORBA::CompletionStatus completed = CORBA::COMPLETED_NO;
};

inline Outcome outcomeOf(CORBA::Environment& env) {
  Outcome o;
  if (!env) return o;
  o.id = env.exception_id();
  if (auto* se = CORBA::SystemException::_narrow(env.exception())) {
    o.minor = se->minor();
    o.completed = se->completed();
  }
  return o;
}

class TcpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CORBA::IT_setCallTimeout(0);
    CORBA::IT_setConnectTimeout(0);
    CORBA::IT_setMaxMessageSize(0);
  }
  TBase* bind(const FakeServer& s, const char* key = "obj") {
    CORBA::Environment env;
    TBase* p = TBase::_bind(key, s.endpoint().c_str(), env);
    EXPECT_FALSE(env);
    return p;
  }
  // scale(20, 1.5): 21 and 40 when the server answers as answerScale does.
  Outcome scale(TBase& p, CORBA::Short* result = nullptr) {
    CORBA::Environment env;
    CORBA::Long out = 0;
    CORBA::Boolean flag = 0;
    CORBA::Short r = p.scale(20, 1.5, out, flag, env);
    if (!env) {
      EXPECT_EQ(r, 21);
      EXPECT_EQ(out, 40);
      EXPECT_EQ(flag, 1);
    }
    if (result) *result = r;
    return outcomeOf(env);
  }
  TestFactories m_factories;
};

// A TCP socket bound to an ephemeral port of 127.0.0.1, and where.
inline int boundOnLoopback(sockaddr_in& a) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return s;
}

// A port on 127.0.0.1 that refuses every connection: bound, never listening,
// so that no one else can listen there while it lives.
class ClosedPort {
 public:
  ClosedPort() : m_socket(boundOnLoopback(m_address)) {}
  ~ClosedPort() { close(m_socket); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  CORBA::UShort port() const { return ntohs(m_address.sin_port); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port()); }

 private:
  sockaddr_in m_address;
  int m_socket;
};

// A listener on 127.0.0.1 that accepts nothing, its backlog full, so that a
// connect to it hangs until its caller gives up.
class SilentListener {
 public:
  SilentListener() {
    sockaddr_in a;
    m_socket = boundOnLoopback(a);
    listen(m_socket, 0);
    m_address = a;
    for (int i = 0; i < 4; ++i) {
      int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      m_fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SilentListener() {
    for (int f : m_fillers) close(f);
    close(m_socket);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  const sockaddr_in& address() const { return m_address; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(ntohs(m_address.sin_port)); }

 private:
  int m_socket;
  sockaddr_in m_address;
  std::vector<int> m_fillers;
};

}  // namespace qortest
