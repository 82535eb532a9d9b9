// Heap allocations per call. Replaces the global operator new to count; the
// kit's share is the difference between a stub call and the same runtime calls
// written out by hand.
#include <gtest/gtest.h>

#include "orb/transport/loopback.h"
#include "test_iface.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/hand_call.h"

namespace {


template <class F>
long allocationsPerCall(F&& f) {
  for (int i = 0; i < 16; ++i) f();  // warm the runtime's reusable buffers
  constexpr int kCalls = 1000;
  qortest::AllocCounter::reset();
  for (int i = 0; i < kCalls; ++i) f();
  const long counted = qortest::AllocCounter::count();
  return (counted + kCalls - 1) / kCalls;
}

class AllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_peer.record(false);
    m_peer.on("twice", [](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader& args,
                          CORBA::LoopbackPeer::Reply& reply) {
      CORBA::Long v = 0;
      args.getLong(v);
      reply.normal().putLong(2 * v);
    });
    CORBA::Environment env;
    m_proxy = TBase::_bind("alloc", "alloc-peer", env);
    ASSERT_NE(m_proxy, nullptr);
  }
  void TearDown() override { CORBA::release(m_proxy); }

  TestFactories m_factories;
  CORBA::LoopbackPeer m_peer{"alloc-peer", 1};
  TBase* m_proxy = nullptr;
};

TEST_F(AllocTest, StubAllocatesNothingBeyondTheRuntime) {
  ASSERT_EQ(allocationsPerCall([] {
              int* p = new int(1);
              asm volatile("" : : "g"(p) : "memory");
              delete p;
            }), 1) << "the counter is not in use";
  CORBA::Environment env;
  CORBA::Long out = 0;
  const long byStub = allocationsPerCall([&] { m_proxy->twice(21, out, env); });
  EXPECT_EQ(out, 42);
  const long byHand = allocationsPerCall([&] { qortest::handWrittenCall(*m_proxy, "twice", 21, out, env); });
  EXPECT_FALSE(env);
  EXPECT_EQ(byStub, byHand);
  EXPECT_EQ(byStub, 0) << "heap allocations per call (runtime included)";
}

TEST_F(AllocTest, RefusedCallsAllocateNothing) {
  CORBA::Environment held;
  held = new CORBA::UNKNOWN();
  CORBA::Long out = 0;
  EXPECT_EQ(allocationsPerCall([&] { m_proxy->twice(1, out, held); }), 0);
}

}  // namespace
