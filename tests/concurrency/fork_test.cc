// fork() from a process whose threads are busy in the runtime: binding,
// calling over the loopback peer and over TCP, and registering and withdrawing
// everything the runtime keeps for the whole process. A lock one of those
// threads held at the fork would be held for ever in the child, whose copy of
// that thread does not run; so every child binds, calls and registers once,
// and must end with the right answers within a bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orb/transport/loopback.h"
#include "orb/values/internal.h"
#include "tests/iiop/fake_server.h"
#include "tests/protocol/test_iface.h"
#include "tests/support/child.h"

namespace qortest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChildren = 200;
const char* const kPeerHost = "fork.peer";

void answerTwicePeer(const CORBA::LoopbackPeer::Call&, CORBA::CdrReader& args,
                     CORBA::LoopbackPeer::Reply& reply) {
  CORBA::Long v = 0;
  args.getLong(v);
  reply.normal().putLong(2 * v);
}

// Binds to host (a peer's name or an endpoint), calls twice(v) once and
// releases; whether the answer was the caller's own.
bool bindAndCall(const char* host, CORBA::Long v) {
  CORBA::Environment env;
  TBase* p = TBase::_bind("obj", host, env);
  if (env || !p) return false;
  CORBA::Long out = 0;
  p->twice(v, out, env);
  const bool right = !env && out == 2 * v;
  CORBA::release(p);
  return right;
}

struct ChurnFactory : CORBA::ObjectFactoryClass {
  ChurnFactory() : CORBA::ProxyFactory("ForkChurn", 1) {}
};
const char* const kChurnText = "O#IDL:ForkChurn:1.0~ForkChurn";
const char* const kChurnSeqText = "S{O#IDL:ForkChurn:1.0~ForkChurn}";

// One of each process-wide registration, made and withdrawn: a peer (the
// transport table and the peers), a type code (live type codes and the
// journal), the three any-support registries, an implementation record, a
// proxy factory and an any of a basic type (the runtime's own type codes).
void registerAndWithdraw(CORBA::Long v) {
  CORBA::LoopbackPeer peer("fork.churn", 1);
  CORBA::typeCode tc(kChurnText);
  CORBA::anyTableClass::AnySupportFnMgr support("IDL:ForkChurn:1.0", nullptr);
  CORBA::anyTableClass::SeqDestructorFnMgr destructor(kChurnSeqText, nullptr);
  CORBA::anyTableClass::SeqBufferAllocatorFnMgr allocator(kChurnSeqText, nullptr);
  CORBA::IT_implTable::record("ForkChurn", "IDL:ForkChurn:1.0");
  ChurnFactory factory;
  CORBA::any a;
  a <<= v;
}

// What a child's exit status says.
enum ChildEnd { kRight = 0, kPeerWrong = 1, kTcpWrong = 2 };

TEST(Fork, EveryChildOfABusyProcessBindsCallsAndRegistersWithinABound) {
  CORBA::IT_setCallTimeout(5000);  // a child that gets no answer ends all the same
  TestFactories factories;
  CORBA::LoopbackPeer peer(kPeerHost, 1);
  peer.record(false);
  peer.on("twice", answerTwicePeer);
  FakeServer server(answerTwice);
  const std::string endpoint = server.endpoint();
  CORBA::Environment env;
  TBase* held = TBase::_bind("held", endpoint.c_str(), env);
  ASSERT_FALSE(env);

  // A thread for each lock, each doing only what takes it, so that whatever
  // lock fork() did not hold, a thread is likely inside it at the fork.
  // Each step answers whether it went right.
  typedef std::function<bool(CORBA::Long)> Step;
  const Step steps[] = {
      [&](CORBA::Long v) { return bindAndCall(kPeerHost, v); },
      [&](CORBA::Long v) { return bindAndCall(endpoint.c_str(), v); },
      [&](CORBA::Long v) {  // the endpoint's pool
        CORBA::Environment e;
        CORBA::Long out = 0;
        held->twice(v, out, e);
        return !e && out == 2 * v;
      },
      [&](CORBA::Long) {  // the peer's own lock
        peer.clearCalls();
        return true;
      },
      [](CORBA::Long) { return CORBA::ProxyFactory::find("TBase") != nullptr; },
      [](CORBA::Long) {
        ChurnFactory registered;
        return true;
      },
      [](CORBA::Long) {
        CORBA::typeCode live(kChurnText);
        return true;
      },
      [](CORBA::Long) {  // there or not, as the thread above has it
        CORBA::internal::findTypeCode(kChurnText);
        return true;
      },
      [](CORBA::Long v) {  // the runtime's own type codes
        CORBA::any a;
        a <<= v;
        return true;
      },
      // Lookups, which take nothing else: making a registration also takes
      // the journal, where a thread would wait while fork() holds it.
      [](CORBA::Long) { return !CORBA::internal::findAnySupport("IDL:ForkChurn:1.0"); },
      [](CORBA::Long) { return !CORBA::internal::findSeqDestructor(kChurnSeqText); },
      [](CORBA::Long) { return !CORBA::internal::findSeqAllocator(kChurnSeqText); },
      [](CORBA::Long) { return CORBA::IT_implTable::record("ForkChurn", "IDL:ForkChurn:1.0") != nullptr; },
      [](CORBA::Long) { return CORBA::IT_findTransport(kPeerHost) != nullptr; },
      [](CORBA::Long) {  // the peers
        CORBA::LoopbackPeer comes("fork.churn", 1);
        return true;
      },
      [](CORBA::Long) {
        CORBA::IT_clearRegistrationJournal();
        return true;
      },
  };
  std::atomic<bool> stop{false};
  std::atomic<int> wrongInParent{0};
  std::vector<std::thread> threads;
  for (const Step& step : steps)
    threads.emplace_back([&] {
      for (CORBA::Long v = 1; !stop.load(); ++v)
        if (!step(v)) ++wrongInParent;
    });

  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      // The child: no test framework here, only its exit status speaks.
      registerAndWithdraw(i);
      int end = kRight;
      if (!bindAndCall(kPeerHost, 1000 + i)) end |= kPeerWrong;
      if (!bindAndCall(endpoint.c_str(), 2000 + i)) end |= kTcpWrong;
      _exit(end);
    }
    if (child < 0) break;
    children.push_back(child);
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // the threads move on
  }

  // One bound for them all: a child that hangs does so at once.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
  int hung = 0, peerWrong = 0, tcpWrong = 0, other = 0;
  for (pid_t child : children) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const int end = waitForChild(child, std::max(left, std::chrono::milliseconds(0)));
    if (end == -1)
      ++hung;
    else if (end & ~(kPeerWrong | kTcpWrong))
      ++other;
    else {
      peerWrong += (end & kPeerWrong) != 0;
      tcpWrong += (end & kTcpWrong) != 0;
    }
  }
  stop = true;
  for (auto& t : threads) t.join();
  CORBA::release(held);
  CORBA::IT_setCallTimeout(0);

  EXPECT_EQ(static_cast<int>(children.size()), kChildren) << "fork() failed";
  EXPECT_EQ(hung, 0) << "children that hung, of " << children.size() << " (wrong over the peer: "
                     << peerWrong << ", over TCP: " << tcpWrong << ")";
  EXPECT_EQ(peerWrong, 0) << "children with a wrong answer over the peer";
  EXPECT_EQ(tcpWrong, 0) << "children with a wrong answer over TCP";
  EXPECT_EQ(other, 0) << "children that ended otherwise";
  EXPECT_EQ(wrongInParent.load(), 0) << "wrong answers in the parent's threads";
}

}  // namespace
}  // namespace qortest
