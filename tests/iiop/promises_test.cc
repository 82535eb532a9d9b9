// What the GIOP transport promises where deployments test it: a request that
// may have run is never sent again, a call timeout bounds the whole call, a
// forked child never touches its parent's connections, completion statuses
// say what the client knows, and a permanent move is read as one.
#include <gtest/gtest.h>

#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "orb/transport/iiop/connection.h"
#include "tcp_fixture.h"
#include "tests/protocol/test_iface.h"
#include "tests/support/child.h"
#include "tests/support/threads.h"

namespace qortest {
namespace {

using Clock = std::chrono::steady_clock;
using Answer = std::function<void(FakeConnection&, const GiopRequest&)>;

Answer systemException(const char* repoId, CORBA::ULong minor, CORBA::ULong completed) {
  return [=](FakeConnection& c, const GiopRequest& r) {
    c.write(qortest::replyMessage(r.id, 2, qortest::systemExceptionBody(repoId, minor, completed)));
  };
}
Answer withStatus(CORBA::ULong status, std::vector<CORBA::Octet> body) {
  return [=](FakeConnection& c, const GiopRequest& r) {
    c.write(qortest::replyMessage(r.id, status, body));
  };
}

// An in argument that takes `delay` to encode from its second encoding on, as
// a long one would: the stub encodes again for a second try, on the call's time.
struct SlowToEncodeAgain {
  std::chrono::milliseconds delay;
  mutable int encodings = 0;
  void encodeOp(CORBA::Request& r) const {
    if (encodings++ > 0) std::this_thread::sleep_for(delay);
    r << CORBA::Long(1);
  }
};

// The first request of a call gets `first`, every later one a normal answer.
TEST_F(TcpTest, WhatTheServerAnsweredDecidesWhetherTheRequestGoesAgain) {
  const char* transient = "IDL:omg.org/CORBA/TRANSIENT:1.0";
  struct Case {
    const char* name;
    Answer first;
    const char* id;  // of the caller's exception, "" for none
    CORBA::ULong minor;
    CORBA::CompletionStatus completed;
    int requests;
  } cases[] = {
      // The runtime's own cue to send again comes with COMPLETED_NO only; a
      // server that says the same code with another status may have run it.
      {"10601, COMPLETED_YES", systemException(transient, CORBA::MINOR_RETRY, 0),
       "CORBA::StExcep::TRANSIENT", CORBA::MINOR_RETRY, CORBA::COMPLETED_YES, 1},
      {"10601, COMPLETED_MAYBE", systemException(transient, CORBA::MINOR_RETRY, 2),
       "CORBA::StExcep::TRANSIENT", CORBA::MINOR_RETRY, CORBA::COMPLETED_MAYBE, 1},
      {"10601, COMPLETED_NO", systemException(transient, CORBA::MINOR_RETRY, 1), "", 0,
       CORBA::COMPLETED_NO, 2},
      {"CloseConnection", closeConnection, "", 0, CORBA::COMPLETED_NO, 2},
      // Replies not understood: the server may have acted, or did.
      {"unknown reply status", withStatus(9, {}), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_MAYBE, 1},
      {"forward whose body does not parse", withStatus(3, {1, 2, 3}), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_BAD_IOR, CORBA::COMPLETED_MAYBE, 1},
      {"NEEDS_ADDRESSING_MODE", withStatus(5, {0, 0}), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_NO, 1},
      {"normal reply cut short in its body", withStatus(0, {21}), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_TRUNCATED, CORBA::COMPLETED_YES, 1},
      {"user exception without its id", withStatus(1, {}), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_TRUNCATED, CORBA::COMPLETED_YES, 1},
  };
  for (const Case& k : cases) {
    FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
      if (r.index == 1)
        k.first(c, r);
      else
        answerScale(c, r);
    });
    TBase* p = bind(server);
    Outcome o = scale(*p);
    EXPECT_EQ(o.id, k.id) << k.name;
    if (*k.id) {
      EXPECT_EQ(o.minor, k.minor) << k.name;
      EXPECT_EQ(o.completed, k.completed) << k.name;
    }
    EXPECT_EQ(server.requests(), k.requests) << k.name;
    CORBA::release(p);
  }
}

// More than a client's send buffer grows to and a cut server's receive buffer
// hold together, so that writing it must wait for the server.
size_t beyondSocketBuffers() {
  size_t most = 4 << 20;
  std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
  size_t least = 0, initial = 0, greatest = 0;
  if (limits >> least >> initial >> greatest) most = greatest;
  return std::max(2 * most, size_t(8) << 20);
}

// A request lost while it was being written may have reached the server in
// part and, had the rest followed, in whole: the caller hears COMPLETED_MAYBE,
// and nothing is sent again, whether the connection was fresh or pooled.
TEST_F(TcpTest, ARequestCutShortWhileWrittenMayHaveRunAndIsNotSentAgain) {
  const std::string name(beyondSocketBuffers(), 'n');
  struct Case {
    const char* name;
    FakeServer::Cut cut;  // what the server does after the request's first 4 KiB
    bool pooled;          // the connection served a call before
    const char* id;
    CORBA::ULong minor;
  } cases[] = {
      {"call timeout, fresh connection", FakeServer::Cut::Hold, false, "CORBA::StExcep::TIMEOUT",
       CORBA::MINOR_CALL_TIMEOUT},
      {"call timeout, pooled connection", FakeServer::Cut::Hold, true, "CORBA::StExcep::TIMEOUT",
       CORBA::MINOR_CALL_TIMEOUT},
      {"reset, fresh connection", FakeServer::Cut::Reset, false, "CORBA::StExcep::COMM_FAILURE",
       CORBA::MINOR_SEND},
      {"reset, pooled connection", FakeServer::Cut::Reset, true, "CORBA::StExcep::COMM_FAILURE",
       CORBA::MINOR_SEND},
  };
  for (const Case& k : cases) {
    FakeServer server(answerScale);
    server.cutRequestsAfter(4096, k.cut);
    TBase* p = bind(server);
    if (k.pooled) {
      ASSERT_EQ(scale(*p).id, "") << k.name;
    }
    CORBA::IT_setCallTimeout(k.cut == FakeServer::Cut::Hold ? 100 : 5000);
    CORBA::Environment env;
    CORBA::String_mgr result;
    result = p->start(name.c_str(), env);
    CORBA::IT_setCallTimeout(0);
    Outcome o = outcomeOf(env);
    EXPECT_EQ(o.id, k.id) << k.name;
    EXPECT_EQ(o.minor, k.minor) << k.name;
    EXPECT_EQ(o.completed, CORBA::COMPLETED_MAYBE) << k.name;
    EXPECT_EQ(server.connections(), 1) << k.name << ": the request went out again";
    EXPECT_EQ(server.requests(), k.pooled ? 1 : 0) << k.name;
    CORBA::release(p);
  }
}

// With a call timeout of 200 ms, each of these once ran far longer or ended
// as something else; the call's one deadline stops them all at 200 ms.
TEST_F(TcpTest, TheCallTimeoutBoundsTheWholeCall) {
  const auto kTimeout = std::chrono::milliseconds(200);
  const auto kLate = kTimeout + std::chrono::milliseconds(60);  // what scheduling may add
  CORBA::IT_setCallTimeout(200);

  // Slow location forwards, each hop answering after 60 ms: nothing goes out
  // after the deadline.
  {
    std::mutex m;
    std::vector<Clock::time_point> arrivals;
    std::unique_ptr<FakeServer> slow;
    slow = std::make_unique<FakeServer>([&](FakeConnection& c, const GiopRequest& r) {
      {
        std::lock_guard<std::mutex> lock(m);
        arrivals.push_back(Clock::now());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      CORBA::CdrWriter out;
      qortest::putReference(out, "IDL:TBase:1.0", slow->port(), r.key);
      c.write(qortest::replyMessage(r.id, 3, out));
    });
    TBase* p = bind(*slow);
    const Clock::time_point began = Clock::now();
    Outcome o = scale(*p);
    EXPECT_EQ(o.id, "CORBA::StExcep::TIMEOUT") << "slow forwards";
    EXPECT_LT(Clock::now() - began, kLate + kTimeout) << "slow forwards";
    std::lock_guard<std::mutex> lock(m);
    for (Clock::time_point t : arrivals) EXPECT_LT(t - began, kLate) << "a request after the deadline";
    CORBA::release(p);
  }

  // A slow CloseConnection, then a slow reply to the second invocation.
  {
    FakeServer server([](FakeConnection& c, const GiopRequest& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(130));
      if (r.index == 1)
        closeConnection(c);
      else
        answerScale(c, r);
    });
    TBase* p = bind(server);
    Outcome o = scale(*p);
    EXPECT_EQ(o.id, "CORBA::StExcep::TIMEOUT") << "second invocation";
    EXPECT_EQ(o.minor, CORBA::MINOR_CALL_TIMEOUT);
    EXPECT_EQ(o.completed, CORBA::COMPLETED_MAYBE) << "the second request went out";
    CORBA::release(p);
  }

  // A refusal answered at once, and a second try that takes longer than the
  // call has left to encode its arguments again: it is not written, and as
  // the server said it did not act on the first, the call ends COMPLETED_NO.
  {
    FakeServer server(systemException("IDL:omg.org/CORBA/TRANSIENT:1.0", CORBA::MINOR_RETRY, 1));
    TBase* p = bind(server);
    const SlowToEncodeAgain arg{kTimeout + std::chrono::milliseconds(50)};
    CORBA::Environment env;
    QOR::call(*p, QOR::Op{"ping"}, env, QOR::retVoid(), QOR::inCoded(arg));
    Outcome o = outcomeOf(env);
    EXPECT_EQ(arg.encodings, 2);
    EXPECT_EQ(o.id, "CORBA::StExcep::TIMEOUT") << "second try after the deadline";
    EXPECT_EQ(o.minor, CORBA::MINOR_CALL_TIMEOUT);
    EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
    EXPECT_EQ(server.requests(), 1) << "the second try went out";
    CORBA::release(p);
  }

  // A listener that never accepts: connecting is bounded by the call too,
  // not only by the (default, 5 s) connect timeout, and nothing went out.
  {
    qortest::SilentListener silent;
    CORBA::Environment env;
    TBase* p = TBase::_bind("k", silent.endpoint().c_str(), env);
    const Clock::time_point began = Clock::now();
    Outcome o = scale(*p);
    EXPECT_LT(Clock::now() - began, kLate) << "silent listener";
    EXPECT_EQ(o.id, "CORBA::StExcep::TIMEOUT") << "silent listener";
    EXPECT_EQ(o.minor, CORBA::MINOR_CALL_TIMEOUT);
    EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
    CORBA::release(p);
  }
}

TEST(TcpConnect, AnAddressThatDoesNotAnswerLeavesTimeForTheNext) {
  qortest::SilentListener silent;
  FakeServer server(answerScale);
  sockaddr_in live{};
  live.sin_family = AF_INET;
  live.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  live.sin_port = htons(server.port());
  sockaddr_in dead = silent.address();
  addrinfo first{}, second{};
  for (addrinfo* a : {&first, &second}) {
    a->ai_family = AF_INET;
    a->ai_socktype = SOCK_STREAM;
    a->ai_addrlen = sizeof(sockaddr_in);
  }
  first.ai_addr = reinterpret_cast<sockaddr*>(&dead);
  second.ai_addr = reinterpret_cast<sockaddr*>(&live);
  CORBA::ULong minor = 99;
  auto c = CORBA::iiop::Connection::open({&first, &second}, CORBA::iiop::Deadline::after(1000), minor);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(minor, 0u);
  c.reset();
  for (int i = 0; i < 200 && server.connections() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.connections(), 1);

  // Both silent: the whole budget, then the connect timeout's minor code.
  const Clock::time_point began = Clock::now();
  c = CORBA::iiop::Connection::open({&first, &first}, CORBA::iiop::Deadline::after(200), minor);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(minor, CORBA::MINOR_CONNECT_TIMEOUT);
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
}

// Calls twice(base + i) n times on `threads` threads; answers the number of
// answers that were not the caller's own.
int callsOfOwn(TBase* p, CORBA::Long base, int n, int threads) {
  return qortest::onAllThreads(threads, [&](int t) {
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      CORBA::Environment env;
      CORBA::Long v = base + t * n + i, out = 0;
      p->twice(v, out, env);
      if (env || out != 2 * v) ++wrong;
    }
    return wrong;
  });
}

TEST_F(TcpTest, AForkedChildOpensItsOwnConnections) {
  CORBA::IT_setCallTimeout(5000);  // a stolen reply must not hang the test
  FakeServer server(answerTwice);
  TBase* p = bind(server);
  ASSERT_EQ(callsOfOwn(p, 0, 20, 4), 0);  // warms a pool of connections
  const int warm = server.connections();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: no test framework here, only its exit status speaks.
    const int wrong = callsOfOwn(p, 200000, 150, 2);
    _exit(wrong > 100 ? 100 : wrong);
  }
  const int wrongInParent = callsOfOwn(p, 100000, 150, 2);
  const int wrongInChild = qortest::waitForChild(child, std::chrono::seconds(20));
  EXPECT_EQ(wrongInParent, 0) << "answers the parent got that were not its own";
  EXPECT_EQ(wrongInChild, 0) << "answers the child got that were not its own (-1: it hung)";
  EXPECT_GT(server.connections(), warm) << "the child connected on its own";
  EXPECT_EQ(callsOfOwn(p, 300000, 20, 4), 0) << "the parent's pool after the child is gone";
  CORBA::release(p);
}

// fork() runs prepare handlers last-registered first. The runtime registers
// its own, which holds the table of endpoints and every endpoint's pool, while
// it loads; this one is registered before any library's initializers run, so
// it runs while they are held and, when armed, keeps them held a while. (Run
// before the runtime's, it would hold nothing: the calls below would go through.)
std::atomic<bool> g_forkHoldArmed{false};
std::atomic<bool> g_forkHeld{false};
std::atomic<Clock::rep> g_forkHeldUntil{0};
void holdForkInPrepare() {
  if (!g_forkHoldArmed.load()) return;
  g_forkHeld = true;
  std::this_thread::sleep_until(Clock::time_point(Clock::duration(g_forkHeldUntil.load())));
}
bool g_forkHoldRegistered = false;
void registerForkHold() { g_forkHoldRegistered = pthread_atfork(holdForkInPrepare, nullptr, nullptr) == 0; }
}  // namespace
}  // namespace qortest
// The program's preinit functions run before every library's initializers.
__attribute__((section(".preinit_array"), used)) void (*const kRegisterForkHold)() = qortest::registerForkHold;
namespace qortest {
namespace {

// A fork on a thread of its own, held in its prepare step until a given time:
// calls meanwhile wait for the transport as they would behind a slow fork.
class HeldFork {
 public:
  // Returns once the transport is held; a fork is held once.
  void start(Clock::time_point until) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return;
    g_forkHeldUntil = until.time_since_epoch().count();
    g_forkHeld = false;
    g_forkHoldArmed = true;
    m_thread = std::thread([] {
      const pid_t child = fork();
      if (child == 0) _exit(0);
      if (child > 0) qortest::waitForChild(child, std::chrono::seconds(5));
    });
    for (int i = 0; i < 2000 && !g_forkHeld; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HeldFork() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) m_thread.join();
    g_forkHoldArmed = false;
  }

 private:
  std::mutex m_mutex;
  std::thread m_thread;
};

// A call that waits behind a fork until its time is up sends nothing more: it
// ends TIMEOUT, COMPLETED_NO (what reached a server was refused there).
TEST_F(TcpTest, ACallThatOutlivesItsTimeBehindAForkSendsNothingMore) {
  ASSERT_TRUE(g_forkHoldRegistered);
  const auto kTimeout = std::chrono::milliseconds(150);
  const auto kPastIt = kTimeout + std::chrono::milliseconds(50);
  CORBA::IT_setCallTimeout(150);
  auto expectTimedOut = [](const Outcome& o, const char* name) {
    EXPECT_EQ(o.id, "CORBA::StExcep::TIMEOUT") << name;
    EXPECT_EQ(o.minor, CORBA::MINOR_CALL_TIMEOUT) << name;
    EXPECT_EQ(o.completed, CORBA::COMPLETED_NO) << name;
  };

  // Origin forwards to there, which refuses with CloseConnection once the fork
  // holds; the second try starts at origin again and waits for its pool, which
  // keeps the connection of the first hop, until past the deadline.
  {
    HeldFork fork;
    FakeServer there([&](FakeConnection& c, const GiopRequest&) {
      fork.start(Clock::now() + kPastIt);
      closeConnection(c);
    });
    FakeServer origin([&](FakeConnection& c, const GiopRequest& r) {
      CORBA::CdrWriter out;
      qortest::putReference(out, "IDL:TBase:1.0", there.port(), r.key);
      c.write(qortest::replyMessage(r.id, 3, out));
    });
    TBase* p = bind(origin);
    expectTimedOut(scale(*p), "waiting for a pooled connection");
    EXPECT_EQ(origin.requests(), 1) << "the second try went out";
    EXPECT_EQ(there.requests(), 1);
    CORBA::release(p);
  }

  // A forward that arrives while the fork holds, to a host no resolver knows
  // (a label over 63 characters is refused before any query): followed past
  // the deadline, it ends the call as a timeout, not in looking the host up.
  {
    HeldFork fork;
    FakeServer origin([&](FakeConnection& c, const GiopRequest& r) {
      fork.start(Clock::now() + kPastIt);
      CORBA::ObjectReferenceImpl to("IDL:TBase:1.0", std::string(64, 'x').c_str(), 2809, "");
      to.key = r.key;
      CORBA::CdrWriter out;
      CORBA::IT_writeObjRef(out, &to);
      c.write(qortest::replyMessage(r.id, 3, out));
    });
    TBase* p = bind(origin);
    expectTimedOut(scale(*p), "following a forward");
    EXPECT_EQ(origin.requests(), 1);
    CORBA::release(p);
  }
}

// Origin answers every call with a permanent forward to the mover, under the
// key "moved-<key>"; each server reports a key that is not its own.
TEST_F(TcpTest, APermanentMoveRacingOtherThreadsIsReadAsOne) {
  const int kThreads = 16;
  const int kProxies = 300;
  std::atomic<int> mixed{0};
  FakeServer mover([&](FakeConnection& c, const GiopRequest& r) {
    if (r.key.compare(0, 6, "moved-") != 0) ++mixed;
    CORBA::CdrWriter out;
    out.putString("ok");
    c.write(qortest::replyMessage(r.id, 0, out));
  });
  FakeServer origin([&](FakeConnection& c, const GiopRequest& r) {
    if (r.key.compare(0, 6, "moved-") == 0) ++mixed;
    CORBA::CdrWriter out;
    qortest::putReference(out, "IDL:TBase:1.0", mover.port(), "moved-" + r.key);
    c.write(qortest::replyMessage(r.id, 4, out));
  });
  const std::string name(16 * 1024, 'n');  // encoding it widens the race
  std::atomic<TBase*> proxy{nullptr};
  std::atomic<int> round{-1}, arrived{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kProxies; ++r) {
        while (round.load() < r) std::this_thread::yield();
        CORBA::Environment env;
        CORBA::String_mgr s;
        s = proxy.load()->start(name.c_str(), env);
        if (env) ++failures;
        ++arrived;
      }
    });
  for (int r = 0; r < kProxies; ++r) {
    CORBA::Environment env;
    const std::string key = "k" + std::to_string(r);
    TBase* p = TBase::_bind(key.c_str(), origin.endpoint().c_str(), env);
    proxy.store(p);
    round.store(r);
    while (arrived.load() < (r + 1) * kThreads) std::this_thread::yield();
    EXPECT_EQ(p->_pptr()->_reference().key, "moved-" + key);
    CORBA::release(p);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mixed.load(), 0) << "calls whose key went to the other endpoint";
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qortest
