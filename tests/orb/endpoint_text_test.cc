// Texts that name an endpoint: the host texts of _bind and the references
// string_to_object reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "test_proxies.h"

using namespace CORBA;

namespace {

struct Failure {
  std::string id;
  ULong minor = ~0u;
  CompletionStatus completed = COMPLETED_MAYBE;
  std::string description;
};

// One call of "op" on target.
Failure call(Object* target) {
  Environment env;
  {
    Request req(target, "op", env);
    req.invoke(Flags(0), env);
  }
  Failure f;
  if (!env) return f;
  f.id = env.exception_id();
  if (SystemException* se = SystemException::_narrow(env.exception())) {
    f.minor = se->minor();
    f.completed = se->completed();
  }
  f.description = IT_describe(env);
  return f;
}

// A socket listening on 127.0.0.1 that never accepts: a connection attempt
// shows as a pending connection.
class Listener {
 public:
  Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listening socket";
    m_port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  unsigned port() const { return m_port; }
  bool sawConnection() const {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int m_fd = -1;
  unsigned m_port = 0;
};

class BadEndpoint : public ::testing::Test {
 protected:
  void TearDown() override {
    IT_setCallTimeout(0);
    IT_setConnectTimeout(0);
  }
  orbtest::TBaseFactory factory;
};

// Each text has a port part that is no port, or is an IPv6 address without
// its brackets; those built on the listener's port are what a lenient reading
// of the port would take for it.
TEST_F(BadEndpoint, CallsFailAtOnceNamingTheTextAsTheCause) {
  Listener listener;
  // A call that did connect ends at these bounds instead of waiting for a reply.
  IT_setConnectTimeout(1000);
  IT_setCallTimeout(1000);
  const std::string p = std::to_string(listener.port());
  const std::string texts[] = {
      "127.0.0.1:abc",
      "127.0.0.1:99999",
      "127.0.0.1:0",
      "127.0.0.1:",
      "host:",
      ":2809",
      "::1:2809",
      "[::1]",
      "[::1]:",
      "[::1]x2809",
      "127.0.0.1:" + p + " 1",
      "127.0.0.1: " + p,
      "127.0.0.1:+" + p,
      "127.0.0.1:" + p + "x",
      "127.0.0.1:" + std::to_string(listener.port() + 65536),  // the port modulo 2^16
      "127.0.0.1:-" + std::to_string(65536 - listener.port()),
  };
  for (const std::string& text : texts) {
    Object* target = orbtest::bindTo(text.c_str(), "TBase", "k");
    ASSERT_NE(target, nullptr) << text;
    const Failure f = call(target);
    EXPECT_EQ(f.id, "CORBA::StExcep::INV_OBJREF") << text;
    EXPECT_EQ(f.minor, MINOR_BAD_ENDPOINT) << text;
    EXPECT_EQ(f.completed, COMPLETED_NO) << text;
    EXPECT_NE(f.description.find("(bad endpoint)"), std::string::npos) << f.description;
    release(target);
  }
  EXPECT_FALSE(listener.sawConnection());
}

// Any text is a loopback peer's name, at bind time or registered after it.
TEST_F(BadEndpoint, APeerRegisteredUnderTheTextServesIt) {
  for (const char* text : {"127.0.0.1:abc", "127.0.0.1:0", "host:", "::1:2809", "[::1]"}) {
    Object* early = nullptr;
    {
      LoopbackPeer peer(text, 1);
      peer.on("op", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) { r.normal(); });
      early = orbtest::bindTo(text, "TBase", "k");
      Object* late = orbtest::bindTo(text, "TBase", "k");
      EXPECT_EQ(call(early).id, "") << text;
      EXPECT_EQ(call(late).id, "") << text;
      EXPECT_EQ(peer.deliveries(), 2u) << text;
      release(late);
    }
    EXPECT_EQ(call(early).minor, MINOR_BAD_ENDPOINT) << text;  // the peer is gone

    Object* before = orbtest::bindTo(text, "TBase", "k");
    EXPECT_EQ(call(before).minor, MINOR_BAD_ENDPOINT) << text;
    {
      LoopbackPeer peer(text, 1);
      peer.on("op", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) { r.normal(); });
      EXPECT_EQ(call(before).id, "") << text;
      EXPECT_EQ(peer.deliveries(), 1u) << text;
    }
    release(before);
    release(early);
  }
}

// ---------------------------------------------------------------- string_to_object
struct Parsed {
  std::string host;
  UShort port = 0;
  std::string key;
};

bool parse(const std::string& text, Parsed& out, std::string& failure) {
  Environment env;
  Object* obj = string_to_object(text.c_str(), env);
  if (!obj) {
    failure = env ? IT_describe(env) : "nil";
    return false;
  }
  const ObjectReferenceImpl& ref = obj->_pptr()->_reference();
  out = Parsed{ref.host, ref.port, ref.key};
  release(obj);
  return true;
}

TEST(ReferenceText, SurroundingWhitespaceIsIgnored) {
  orbtest::TBaseFactory factory;
  Object* bound = orbtest::bindTo("server:7000", "TBase", "the key");
  ASSERT_NE(bound, nullptr);
  Environment env;
  char* ior = object_to_string(bound, env);
  release(bound);
  const std::string text = ior;
  string_free(ior);
  const std::string texts[] = {
      text + "\n",
      text + "\r\n",
      "  " + text,
      "\t" + text + " \t\r\n",
      "corbaloc::server:7000/the%20key\n",
      "corbaloc:iiop:1.0@server:7000/the%20key\r\n",
      " corbaloc::1.1@server:7000/the%20key",
      "\n\tcorbaloc:iiop:1.2@server:7000/the%20key\t\n",
      "\v\fcorbaloc::server:7000/the%20key \f\v",
  };
  for (const std::string& t : texts) {
    Parsed got;
    std::string failure;
    if (!parse(t, got, failure)) {
      ADD_FAILURE() << t << ": " << failure;
      continue;
    }
    EXPECT_EQ(got.host, "server") << t;
    EXPECT_EQ(got.port, 7000) << t;
    EXPECT_EQ(got.key, "the key") << t;
  }
}

TEST(ReferenceText, CorbalocOfAnotherVersionOrASpacedHostIsRefused) {
  for (const char* text : {
           "corbaloc::9.9@host:2809/key",
           "corbaloc:iiop:1.3@host:2809/key",
           "corbaloc::2.0@host/key",
           "corbaloc::0.9@host/key",
           "corbaloc::1.@host/key",
           "corbaloc::.2@host/key",
           "corbaloc::x.y@host/key",
           "corbaloc::1.2.0@host/key",
           "corbaloc::12@host/key",
           "corbaloc::@host/key",
           "corbaloc::ho st:2809/key",
           "corbaloc:: host:2809/key",
           "corbaloc::host\t:2809/key",
           "corbaloc::ho\nst/key",
           "corbaloc::ho\x01st/key",
           "corbaloc::[::1 ]:2809/key",
       }) {
    Environment env;
    EXPECT_EQ(string_to_object(text, env), nullptr) << text;
    EXPECT_EQ(IT_describe(env), "CORBA::StExcep::BAD_PARAM, minor 8 (bad IOR), COMPLETED_NO") << text;
  }
}

}  // namespace
