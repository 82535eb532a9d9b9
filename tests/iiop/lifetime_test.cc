// A client that lives long: names that resolve slowly, servers that come and
// go, forwards to ever-new places. This program defines getaddrinfo itself,
// so that a name can be slow or name a vanished server; numbers pass through.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "fake_server.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/threads.h"
#include "tcp_fixture.h"
#include "tests/protocol/test_iface.h"

namespace {

// The resolver's script. "*.slow.test" waits until released (or 10 s) and
// then is 127.0.0.1; "*.gone.test" is 127.0.0.1 at a port nothing listens on.
struct Names {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  int slowStarted = 0;
  int slowEnded = 0;
  std::string gonePort = "1";
};
Names& names() {
  static Names* n = new Names;  // lookups may outlive the test
  return *n;
}

bool endsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), t = std::strlen(tail);
  return n >= t && std::strcmp(s + n - t, tail) == 0;
}

typedef int (*GetAddrInfo)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  static const GetAddrInfo real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  const bool numericOnly = hints && (hints->ai_flags & AI_NUMERICHOST);
  if (node && !numericOnly && endsWith(node, ".slow.test")) {
    Names& n = names();
    std::unique_lock<std::mutex> lock(n.mutex);
    ++n.slowStarted;
    n.released.wait_for(lock, std::chrono::seconds(10), [&] { return n.open; });
    ++n.slowEnded;
    n.released.notify_all();
    lock.unlock();
    return real("127.0.0.1", service, hints, res);
  }
  if (node && !numericOnly && endsWith(node, ".gone.test")) {
    std::string port;
    {
      std::lock_guard<std::mutex> lock(names().mutex);
      port = names().gonePort;
    }
    return real("127.0.0.1", port.c_str(), hints, res);
  }
  return real(node, service, hints, res);
}

namespace qortest {
namespace {

int countEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
int openDescriptors() { return countEntries("/proc/self/fd"); }
int threads() { return countEntries("/proc/self/task"); }

class LifetimeTest : public TcpTest {
 protected:
  void TearDown() override {
    TcpTest::TearDown();
    CORBA::IT_setIdleConnectionTimeout(120000);
    releaseSlowNames();
  }
  static void releaseSlowNames() {
    Names& n = names();
    std::unique_lock<std::mutex> lock(n.mutex);
    n.open = true;
    n.released.notify_all();
    // Every lookup under way ends before the next test.
    n.released.wait_for(lock, std::chrono::seconds(10), [&] { return n.slowEnded == n.slowStarted; });
    n.open = false;
  }
  static int slowLookups() {
    std::lock_guard<std::mutex> lock(names().mutex);
    return names().slowStarted;
  }
  static long msSince(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t)
                                 .count());
  }
};

// Many calls to one slow name share one lookup, and each ends with its own
// deadline, directly or after a forward that names the slow host; once the
// name answers, the late answer harms nothing and a call gets through.
TEST_F(LifetimeTest, ASlowNameEndsCallsAtTheirDeadlineAndIsLookedUpOnce) {
  FakeServer server(answerScale);
  const std::string slow = "a.slow.test:" + std::to_string(server.port());
  const int threadsBefore = threads();
  const int lookupsBefore = slowLookups();
  CORBA::IT_setCallTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  const int failures = onAllThreads(8, [&](int) {
    CORBA::Environment env;
    TBase* p = TBase::_bind("obj", slow.c_str(), env);
    Outcome o = scale(*p);
    CORBA::release(p);
    const bool right = o.id == "CORBA::StExcep::TIMEOUT" && o.minor == CORBA::MINOR_CALL_TIMEOUT &&
                       o.completed == CORBA::COMPLETED_NO;
    return right ? 0 : 1;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_LT(msSince(start), 1500) << "the calls waited for the name";
  EXPECT_EQ(slowLookups() - lookupsBefore, 1) << "one lookup in flight for one name";

  {  // A forward to a slow name is bounded the same way.
    FakeServer origin([&](FakeConnection& c, const GiopRequest& r) {
      CORBA::CdrWriter out;
      CORBA::ObjectReferenceImpl to("IDL:TBase:1.0", "b.slow.test", server.port(), "");
      to.key = "obj";
      CORBA::IT_writeObjRef(out, &to);
      c.write(replyMessage(r.id, 3, out));
    });
    TBase* viaForward = bind(origin);
    const auto forwarded = std::chrono::steady_clock::now();
    Outcome o = scale(*viaForward);
    EXPECT_EQ(o.id, "CORBA::StExcep::TIMEOUT");
    EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
    EXPECT_LT(msSince(forwarded), 1500);
    CORBA::release(viaForward);
  }

  // Without a call timeout the connect timeout bounds the lookup.
  CORBA::IT_setCallTimeout(0);
  CORBA::IT_setConnectTimeout(200);
  CORBA::Environment env;
  TBase* p = TBase::_bind("obj", slow.c_str(), env);
  Outcome o = scale(*p);
  EXPECT_EQ(o.id, "CORBA::StExcep::TRANSIENT");
  EXPECT_EQ(o.minor, CORBA::MINOR_CONNECT_TIMEOUT);

  releaseSlowNames();  // the late answers come and are dropped
  for (int i = 0; i < 100 && threads() > threadsBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads(), threadsBefore) << "lookup threads left behind";
  {
    std::lock_guard<std::mutex> lock(names().mutex);
    names().open = true;  // the name answers at once from now on
  }
  EXPECT_EQ(scale(*p).id, "");
  CORBA::release(p);
}

// Servers that come and go: the sockets of those that are gone close when
// the client next opens one, and a connection idle too long is not reused.
TEST_F(LifetimeTest, SocketsOfServersThatAreGoneDoNotPileUp) {
  const int before = openDescriptors();
  for (int i = 0; i < 200; ++i) {
    FakeServer s(answerScale);
    TBase* p = bind(s);
    ASSERT_EQ(scale(*p).id, "") << "server " << i;
    CORBA::release(p);
  }
  EXPECT_LE(openDescriptors(), before + 3) << "descriptors left by 200 servers called and stopped";

  struct Case {
    CORBA::ULong idleTimeoutMs;
    int connections;  // after two calls 100 ms apart
  } cases[] = {{40, 2}, {0, 1}, {120000, 1}};
  for (const Case& c : cases) {
    CORBA::IT_setIdleConnectionTimeout(c.idleTimeoutMs);
    FakeServer s(answerScale);
    TBase* p = bind(s);
    EXPECT_EQ(scale(*p).id, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(scale(*p).id, "");
    EXPECT_EQ(s.connections(), c.connections) << "idle timeout " << c.idleTimeoutMs;
    CORBA::release(p);
  }
}

// Each call is forwarded to a place never seen before, whose server is gone:
// what the client keeps of those places stays bounded.
TEST_F(LifetimeTest, ForwardsToEverNewPlacesKeepTheHeapFlat) {
  ClosedPort gone;
  {
    std::lock_guard<std::mutex> lock(names().mutex);
    names().gonePort = std::to_string(gone.port());
  }
  const char* env = std::getenv("QOR_FORWARD_CALLS");
  const int calls = env ? std::atoi(env) : 20000;
  std::atomic<int> n{0};
  FakeServer origin([&](FakeConnection& c, const GiopRequest& r) {
    CORBA::CdrWriter out;
    const int i = ++n;
    const std::string host = "s" + std::to_string(i) + ".gone.test";
    CORBA::ObjectReferenceImpl to("IDL:TBase:1.0", host.c_str(),
                                  static_cast<CORBA::UShort>(1 + i % 60000), "");
    to.key = "obj";
    CORBA::IT_writeObjRef(out, &to);
    c.write(replyMessage(r.id, i % 2 ? 3 : 4, out));
  });
  TBase* p = bind(origin);
  long warm = 0;
  for (int i = 0; i < calls; ++i) {
    if (i == calls / 10) warm = AllocCounter::live();
    Outcome o = scale(*p);
    ASSERT_EQ(o.id, "CORBA::StExcep::TRANSIENT") << "call " << i;
  }
  EXPECT_LT(AllocCounter::live() - warm, 500) << "blocks kept by " << calls - calls / 10 << " forwards";
  CORBA::release(p);
}

}  // namespace
}  // namespace qortest
