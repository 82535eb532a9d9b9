// One loopback peer shared by many threads: calls through shared and own
// proxies, recording on and off, handlers replaced and failures scripted while
// calls run, and handlers that call again from inside.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "protocol_fixture.h"
#include "tests/support/threads.h"

namespace {

constexpr int kThreads = 16;
constexpr int kCalls = 400;

void answerTwice(const CORBA::LoopbackPeer::Call&, CORBA::CdrReader& args,
                 CORBA::LoopbackPeer::Reply& reply) {
  CORBA::Long v = 0;
  args.getLong(v);
  reply.normal().putLong(2 * v);
}

class SharedPeerTest : public ProtocolFixture, public ::testing::WithParamInterface<bool> {
 protected:
  template <class Body>
  int onAllThreads(Body body) {
    return qortest::onAllThreads(kThreads, body);
  }
};

TEST_P(SharedPeerTest, EveryCallIsAnsweredAndCountedOnce) {
  const bool recording = GetParam();
  CORBA::LoopbackPeer& p = peer(1);
  p.record(recording);
  p.on("twice", answerTwice);
  // Even threads share the fixture's proxy, odd ones bind their own, on
  // object keys of their own.
  std::atomic<bool> stop{false};
  std::thread scripter([&] {
    // Handlers replaced while calls run: each one answers the same way.
    while (!stop.load()) {
      p.on("twice", answerTwice);
      p.on("other", answerTwice);
      std::this_thread::yield();
    }
  });
  const int failures = onAllThreads([&](int t) {
    CORBA::Environment env;
    TBase* own = nullptr;
    if (t % 2) own = TBase::_bind(("key-" + std::to_string(t)).c_str(), "peer-p1", env);
    TBase& target = own ? *own : proxy(1);
    int bad = env ? 1 : 0;
    for (int i = 0; i < kCalls && !bad; ++i) {
      CORBA::Long out = 0;
      target.twice(t * kCalls + i, out, env);
      if (env || out != 2 * (t * kCalls + i)) ++bad;
    }
    CORBA::release(own);
    return bad;
  });
  stop = true;
  scripter.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(p.deliveries(), size_t(kThreads) * kCalls);
  if (recording) {
    ASSERT_EQ(p.calls().size(), size_t(kThreads) * kCalls);
    std::vector<int> perKey(kThreads, 0);
    for (const auto& c : p.calls()) {
      EXPECT_EQ(c.operation, "twice");
      if (c.objectKey == "obj-1") continue;
      const int t = std::stoi(c.objectKey.substr(4));
      ASSERT_TRUE(t > 0 && t < kThreads) << c.objectKey;
      ++perKey[t];
    }
    for (int t = 1; t < kThreads; t += 2) EXPECT_EQ(perKey[t], kCalls) << "key-" << t;
  } else {
    EXPECT_TRUE(p.calls().empty());
  }
}

TEST_P(SharedPeerTest, ScriptedFailuresAreEachTakenOnce) {
  CORBA::LoopbackPeer& p = peer(1);
  p.record(GetParam());
  p.on("twice", answerTwice);
  constexpr unsigned kFailures = 1000;
  p.failWith("twice", "NO_PERMISSION", 7, kFailures);
  std::atomic<int> refused{0};
  const int failures = onAllThreads([&](int t) {
    int bad = 0;
    for (int i = 0; i < kCalls; ++i) {
      CORBA::Environment env;
      CORBA::Long out = 0;
      proxy(1).twice(t + i, out, env);
      if (env && std::string(env.exception_id()) == "CORBA::StExcep::NO_PERMISSION")
        ++refused;
      else if (env || out != 2 * (t + i))
        ++bad;
    }
    return bad;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(refused.load(), int(kFailures));
}

// A handler that calls through the same peer on its own thread must still see
// its own operation afterwards.
TEST_P(SharedPeerTest, HandlersThatCallAgainKeepTheirCall) {
  CORBA::LoopbackPeer& p = peer(1);
  p.record(GetParam());
  p.on("twice", answerTwice);
  p.on("getLabel", [&](const CORBA::LoopbackPeer::Call& call, CORBA::CdrReader&,
                       CORBA::LoopbackPeer::Reply& reply) {
    CORBA::Environment env;
    CORBA::Long out = 0;
    proxy(1).twice(4, out, env);
    CORBA::CdrWriter& w = reply.normal();
    w.putString(call.operation.c_str());
    w.putString(call.objectKey.c_str());
  });
  const int failures = onAllThreads([&](int) {
    int bad = 0;
    for (int i = 0; i < kCalls / 4; ++i) {
      CORBA::Environment env;
      char* alt = nullptr;
      char* label = proxy(1).getLabel(alt, env);
      if (env || !label || !alt || std::string(label) != "getLabel" || std::string(alt) != "obj-1")
        ++bad;
      CORBA::string_free(label);
      CORBA::string_free(alt);
    }
    return bad;
  });
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Recording, SharedPeerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "recorded" : "unrecorded"; });

}  // namespace
