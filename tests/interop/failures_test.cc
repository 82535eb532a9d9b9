// What the transport does when the omniORB server closes, dies, is slow or is
// gone, and when many threads call it at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QORAdminServerManagerIDL.hh"
#include "VELMOApplicationORB.hh"
#include "tests/interop/fixture.h"
#include "tests/support/child.h"
#include "tests/support/threads.h"

namespace interop {
namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class Failures : public ServerTest {};

void expectWidth(VELMOApplicationORB* app, CORBA::Environment& env) {
  CORBA::Long width = 0;
  EXPECT_EQ(app->getWidth(width, env), 0);
  EXPECT_FALSE(env) << describe(env);
  EXPECT_EQ(width, 1920);
  env.exception_free();
}

// omniORB closes connections idle for 2 to 3 s (CloseConnection, then FIN);
// the pooled connection is then replaced without the caller noticing.
class IdleClosing : public ServerTest {
 protected:
  IdleClosing() : ServerTest({"-ORBinConScanPeriod", "2", "-ORBscanGranularity", "1"}) {}
};

TEST_F(IdleClosing, NextCallAfterTheServerClosedAnIdleConnectionSucceeds) {
  VELMOApplicationORB_var app = bind<VELMOApplicationORB>("application");
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");
  expectWidth(app, env);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  expectWidth(app, env);
  CORBA::String_mgr v;
  v = manager->getEnvironmentVariable("HOME", env);
  EXPECT_FALSE(env) << describe(env);
  EXPECT_STREQ(v, "/home/qor");
}

TEST_F(Failures, ServerKilledInMidCallIsCommFailureMaybe) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");
  CORBA::Environment callEnv;
  std::thread caller([&] { manager->interruptServer("sleep", "8000", callEnv); });
  std::string line = server.readLine(10000);
  EXPECT_EQ(line, "in-call");
  server.kill();
  caller.join();
  expectSystem(callEnv, "COMM_FAILURE", CORBA::COMPLETED_MAYBE, CORBA::MINOR_CONNECTION_LOST);

  // Nobody listens any more: the next call is refused before anything went out.
  manager->interruptServer("sleep", "0", env);
  expectSystem(env, "TRANSIENT", CORBA::COMPLETED_NO);
}

TEST_F(Failures, CallTimeoutIsTimeoutMaybeAndTheNextCallWorks) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");
  VELMOApplicationORB_var app = bind<VELMOApplicationORB>("application");
  expectWidth(app, env);

  CORBA::IT_setCallTimeout(300);
  const Clock::time_point start = Clock::now();
  manager->interruptServer("sleep", "2500", env);
  const long waited = msSince(start);
  expectSystem(env, "TIMEOUT", CORBA::COMPLETED_MAYBE, CORBA::MINOR_CALL_TIMEOUT);
  EXPECT_LT(waited, 2400) << "the call waited for the reply";
  CORBA::IT_setCallTimeout(kCallBoundMs);

  // The servant still sleeps; its late reply must reach nobody.
  for (int i = 0; i < 3; ++i) {
    CORBA::String_mgr v;
    v = manager->getEnvironmentVariable("HOME", env);
    ASSERT_FALSE(env) << describe(env);
    EXPECT_STREQ(v, "/home/qor");
    expectWidth(app, env);
  }
}

TEST_F(Failures, NoListenerIsTransientNo) {
  std::string endpoint;
  {
    OmniServer gone;
    ASSERT_TRUE(gone.ok()) << gone.error();
    endpoint = gone.endpoint();
  }
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("application", endpoint.c_str(), env);
  ASSERT_FALSE(env) << describe(env);  // binding does not connect
  CORBA::Long width = 0;
  app->getWidth(width, env);
  expectSystem(env, "TRANSIENT", CORBA::COMPLETED_NO, CORBA::MINOR_CONNECT);
}

// A host name is resolved ("localhost" may come first as ::1, where nobody listens).
TEST_F(Failures, HostNameEndpointIsResolved) {
  std::string endpoint = "localhost:" + std::to_string(server.port());
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("application", endpoint.c_str(), env);
  ASSERT_FALSE(env) << describe(env);
  expectWidth(app, env);
}

TEST_F(Failures, SixteenThreadsEachGetTheirOwnAnswers) {
  QORAdminServerManagerIDL_var shared = bind<QORAdminServerManagerIDL>("server-manager");
  constexpr int kThreads = 16, kRounds = 40;
  std::atomic<int> wrong{0}, done{0};
  std::mutex firstMutex;
  std::string first;
  auto fail = [&](const std::string& what) {
    if (wrong++ == 0) {
      std::lock_guard<std::mutex> lock(firstMutex);
      first = what;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CORBA::Environment e;
      // Half the threads share one proxy, half bind their own.
      QORAdminServerManagerIDL_var own;
      QORAdminServerManagerIDL* manager = shared.in();
      if (t % 2) {
        own = QORAdminServerManagerIDL::_bind("server-manager", server.endpoint().c_str(), e);
        manager = own.in();
      }
      VELMOApplicationORB_var app = VELMOApplicationORB::_bind("application", server.endpoint().c_str(), e);
      if (e || !manager || !app.in()) return fail("bind: " + describe(e));
      for (int n = 0; n < kRounds; ++n) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(n);
        CORBA::String_mgr v;
        v = manager->getEnvironmentVariable(("echo-" + tag).c_str(), e);
        if (e) return fail("echo " + tag + ": " + describe(e));
        if (std::string(v) != "value-" + tag) return fail("echo " + tag + " answered " + std::string(v));
        CORBA::Long width = 0;
        if (app->getWidth(width, e) != 0 || e || width != 1920) return fail("getWidth: " + describe(e));
        if (n % 8 == 0) {
          _IDL_SEQUENCE_ClientIDL_var clients = manager->getListOfServersPerClient(e);
          if (e) return fail("clients: " + describe(e));
          if (clients->length() != 3 || (*clients)[0].servers.length() != 2 ||
              (*clients)[0].servers[1].pid != 4712 || std::string((*clients)[2].name) != "carol@ws-01")
            return fail("clients: wrong list");
          _IDL_SEQUENCE_PrinterIDL_var printers = app->getListOfPrinters(e);
          if (e || printers->length() != 3 || std::string((*printers)[1].name) != "laser-3")
            return fail("printers: " + describe(e));
        }
      }
      ++done;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << first;
  EXPECT_EQ(done.load(), kThreads);
}

// Echo calls on `threads` threads, each asking for its own text; the number
// of answers that were not the asker's.
int echoesOfOwn(QORAdminServerManagerIDL* manager, const std::string& who, int threads, int n) {
  return qortest::onAllThreads(threads, [&](int t) {
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      CORBA::Environment e;
      const std::string tag = who + "-" + std::to_string(t) + "-" + std::to_string(i);
      CORBA::String_mgr v;
      v = manager->getEnvironmentVariable(("echo-" + tag).c_str(), e);
      if (e || !v.in() || std::string(v) != "value-" + tag) ++wrong;
    }
    return wrong;
  });
}

// A process that forks with connections in its pool: each side gets its own
// answers, the child over connections of its own.
TEST_F(Failures, AForkedChildAndItsParentEachGetTheirOwnAnswers) {
  QORAdminServerManagerIDL_var manager = bind<QORAdminServerManagerIDL>("server-manager");
  ASSERT_EQ(echoesOfOwn(manager, "warm", 4, 10), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(std::min(echoesOfOwn(manager, "child", 2, 100), 100));
  const int wrongInParent = echoesOfOwn(manager, "parent", 2, 100);
  const int wrongInChild = qortest::waitForChild(child, std::chrono::seconds(30));
  EXPECT_EQ(wrongInParent, 0);
  EXPECT_EQ(wrongInChild, 0) << "answers the child got that were not its own (-1: it hung)";
}

}  // namespace
}  // namespace interop
