// Heap allocations per call: none beyond what the call hands to the caller.
// A binary of its own because it replaces the global operator new.
#include <gtest/gtest.h>

#include "test_proxies.h"
#include "tests/support/alloc_counter.h"

using namespace CORBA;

namespace {

TEST(Allocation, ACallThroughTheLoopbackAllocatesNothingItKeeps) {
  orbtest::TBaseFactory factory;
  LoopbackPeer peer("allochost", 2);
  peer.record(false);
  peer.on("aLongOperationNameBeyondSmallStrings",
          [](const LoopbackPeer::Call&, CdrReader& in, LoopbackPeer::Reply& r) {
            Long a = 0;
            in.getLong(a);
            CdrWriter& w = r.normal();
            w.putLong(a + 1);
            w.putDouble(1.5);
            w.putString("out");
          });
  Object* target = orbtest::bindTo("allochost", "TBase", "a-key-longer-than-small-strings");
  auto call = [&](Long& result, char*& text) {
    Environment env;
    Request req(target, "aLongOperationNameBeyondSmallStrings", env, 1, 0);
    req << Long(41);
    req.encodeStringOp("an in argument", 0);
    req.invoke(Flags(0), env);
    Double d;
    req >> result >> d;
    req.decodeStringOp(text);
    req.checkEnv(env);
  };
  Long result = 0;
  char* text = nullptr;
  call(result, text);  // warm-up: the peer's scratch buffers grow once
  string_free(text);
  text = nullptr;
  long before = qortest::AllocCounter::count();
  for (int i = 0; i < 100; ++i) {
    call(result, text);
    string_free(text);
    text = nullptr;
  }
  long perCall = (qortest::AllocCounter::count() - before) / 100;
  EXPECT_EQ(result, 42);
  // The out string is the caller's (string_alloc uses new[]); nothing else.
  EXPECT_EQ(perCall, 1);
  release(target);
}

}  // namespace
