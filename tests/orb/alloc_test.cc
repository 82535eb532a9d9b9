// Heap allocations per call: none beyond what the call hands to the caller.
// A binary of its own because it replaces the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "test_proxies.h"

namespace {
std::atomic<long> g_allocs{0};
}

void* operator new(size_t n) {
  ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++g_allocs;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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
  long before = g_allocs.load();
  for (int i = 0; i < 100; ++i) {
    call(result, text);
    string_free(text);
    text = nullptr;
  }
  long perCall = (g_allocs.load() - before) / 100;
  EXPECT_EQ(result, 42);
  // The out string is the caller's (string_alloc uses new[]); nothing else.
  EXPECT_EQ(perCall, 1);
  release(target);
}

}  // namespace
