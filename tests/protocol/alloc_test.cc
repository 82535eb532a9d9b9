// Heap allocations per call. Replaces the global operator new to count; the
// kit's share is the difference between a stub call and the same runtime calls
// written out by hand.
#include <gtest/gtest.h>

// The counting operator new hands out malloc memory that the matching
// operator delete frees; GCC cannot see through the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>

#include "orb/loopback.h"
#include "test_iface.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The runtime calls of a void two-way operation with one long in and one long
// out, in the protocol's order.
void handWritten(CORBA::Object& self, CORBA::Long v, CORBA::Long& out, CORBA::Environment& e) {
  CORBA::EnvExcRaiser raiser;
  CORBA::Environment& env = raiser.registerEnv(&e);
  if (env || self._get_isNull()) return;
  CORBA::Request req(&self, "twice", env, 1, 0);
  if (!req.isException(env)) req << v;
  req.invoke(CORBA::Flags(0), env);
  CORBA::SystemException::_narrow(env.exception());
  if (req.isException(env)) {
    if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
    return;
  }
  req.targetProtocol();
  req >> out;
  req.checkEnv(env);
  if (req.exceptionKind() == CORBA::SYSTEM_EXCEPTION) req.checkEnv(env);
}

template <class F>
long allocationsPerCall(F&& f) {
  for (int i = 0; i < 16; ++i) f();  // warm the runtime's reusable buffers
  constexpr int kCalls = 1000;
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < kCalls; ++i) f();
  g_counting = false;
  return (g_allocations.load() + kCalls - 1) / kCalls;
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
  const long byHand = allocationsPerCall([&] { handWritten(*m_proxy, 21, out, env); });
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
