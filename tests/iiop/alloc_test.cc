// Heap allocations of a call over a warm TCP connection. Replaces operator new
// to count, so a binary of its own; only the calling thread is counted.
#include <gtest/gtest.h>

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

}  // namespace
