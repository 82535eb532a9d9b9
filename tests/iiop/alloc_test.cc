// Heap allocations of a call over a warm TCP connection. Replaces operator new
// to count, so a binary of its own; only the calling thread is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "fake_server.h"
#include "tests/protocol/test_iface.h"
#include "tests/support/alloc_counter.h"

namespace {

TEST(TcpAllocTest, AWarmConnectionAllocatesNothingBeyondWhatTheCallerReceives) {
  TestFactories factories;
  qortest::FakeServer server([](qortest::FakeConnection& c, const qortest::GiopRequest& r) {
    CORBA::CdrWriter out;
    if (r.operation == "getBytes") {
      out.putULong(100000);
      for (int i = 0; i < 100000; ++i) out.putOctet(static_cast<CORBA::Octet>(i));
    } else {
      out.putLong(42);
    }
    c.write(qortest::replyMessage(r.id, 0, out));
  });
  qortest::AllocCounter::countOnlyThisThread();
  CORBA::Environment env;
  TBase* p = TBase::_bind("k", server.endpoint().c_str(), env);
  CORBA::Long out = 0;
  for (int i = 0; i < 16; ++i) p->twice(21, out, env);  // connect, warm the buffers
  qortest::AllocCounter::reset();
  for (int i = 0; i < 1000; ++i) p->twice(21, out, env);
  EXPECT_FALSE(env);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(qortest::AllocCounter::count(), 0) << "allocations in 1000 calls";

  // A large reply: the octet sequence the caller receives, nothing else.
  for (int i = 0; i < 4; ++i) delete p->getBytes(1, env);
  qortest::AllocCounter::reset();
  for (int i = 0; i < 100; ++i) {
    CORBA::_IDL_SEQUENCE_octet* bytes = p->getBytes(1, env);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->length(), 100000u);
    delete bytes;
  }
  EXPECT_FALSE(env);
  // One per call: the sequence itself (its buffer is a counted array of the runtime).
  EXPECT_EQ(qortest::AllocCounter::count(), 100);
  CORBA::release(p);
}

// A server that moves the object on every call: each call's first request
// gets a permanent forward to a new key, its second the answer. A proxy keeps
// only where it is now, so moving it again and again keeps the heap flat.
TEST(TcpAllocTest, AProxyMovedOverAndOverHoldsOnlyItsCurrentReference) {
  TestFactories factories;
  std::atomic<int> requests{0};
  std::unique_ptr<qortest::FakeServer> server;
  server = std::make_unique<qortest::FakeServer>(
      [&](qortest::FakeConnection& c, const qortest::GiopRequest& r) {
        CORBA::CdrWriter out;
        const int n = ++requests;
        if (n % 2 == 1) {
          qortest::putReference(out, "IDL:TBase:1.0", server->port(), "k" + std::to_string(n));
          c.write(qortest::replyMessage(r.id, 4, out));
          return;
        }
        out.putLong(42);
        c.write(qortest::replyMessage(r.id, 0, out));
      });
  qortest::AllocCounter::countOnlyThisThread();
  CORBA::Environment env;
  TBase* p = TBase::_bind("k", server->endpoint().c_str(), env);
  CORBA::Long out = 0;
  for (int i = 0; i < 16; ++i) p->twice(21, out, env);
  const long before = qortest::AllocCounter::live();
  for (int i = 0; i < 2000; ++i) p->twice(21, out, env);
  EXPECT_FALSE(env);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(p->_pptr()->_reference().key, "k" + std::to_string(2 * 2016 - 1));
  EXPECT_LE(qortest::AllocCounter::live() - before, 2) << "blocks kept by 2000 moves";
  CORBA::release(p);
  server.reset();
}

}  // namespace
