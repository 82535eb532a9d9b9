// The invocation protocol through the loopback peer, for both protocol
// numbers: every operation shape against every ending.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orb/transport/loopback.h"
#include "protocol_fixture.h"

namespace {

using CORBA::CdrWriter;
using CORBA::ULong;

// ------------------------------------------------------------ operation shapes
// Each shape knows the in arguments it sends, the normal reply the peer gives
// (in the layout of the peer's protocol) and how to check what the caller got.
struct Shape {
  const char* op;
  bool oneway;
  void (*expectedArgs)(CdrWriter& w, ULong protocol);
  void (*writeReply)(CdrWriter& w, ULong protocol, const CORBA::LoopbackPeer& peer);
  // Calls the stub with sentinel outs; checks success values or, on failure,
  // the failure result and untouched outs.
  void (*run)(TBase& p, CORBA::Environment& env, bool succeeds);
};

char sentinelText[] = "untouched";
Rec sentinelRec;
TBase* sentinelRef() {
  static TBase proxy;  // a null proxy nobody calls: only its address matters
  return &proxy;
}

void writeRef(CdrWriter& w, const CORBA::LoopbackPeer& peer, const char* iface, const char* key) {
  const CORBA::ObjectReferenceImpl ref = peer.reference(iface, key);
  CORBA::IT_writeObjRef(w, &ref);
}

std::string keyOf(CORBA::Object* o) {
  if (!o || !o->_pptr()) return "<none>";
  return o->_pptr()->_reference().key;
}

const Shape kGetItem{
    "getItem", false,
    [](CdrWriter& w, ULong) { w.putString("item-name"); },
    [](CdrWriter& w, ULong proto, const CORBA::LoopbackPeer& peer) {
      if (proto == 1) w.putLong(42);
      writeRef(w, peer, "TBase", "item-7");
      if (proto != 1) w.putLong(42);
    },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      TBase* out = sentinelRef();
      const CORBA::Long r = p.getItem("item-name", out, env);
      if (!ok) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, sentinelRef());
        return;
      }
      EXPECT_EQ(r, 42);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(keyOf(out), "item-7");
      CORBA::release(out);
    }};

const Shape kGetLabel{
    "getLabel", false, [](CdrWriter&, ULong) {},
    [](CdrWriter& w, ULong proto, const CORBA::LoopbackPeer&) {
      w.putString(proto == 1 ? "label" : "alt");
      w.putString(proto == 1 ? "alt" : "label");
    },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      char* alt = sentinelText;
      char* r = p.getLabel(alt, env);
      if (!ok) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(alt, sentinelText);
        return;
      }
      ASSERT_NE(r, nullptr);
      ASSERT_NE(alt, sentinelText);
      EXPECT_STREQ(r, "label");
      EXPECT_STREQ(alt, "alt");
      CORBA::string_free(r);
      CORBA::string_free(alt);
    }};

const Shape kScale{
    "scale", false,
    [](CdrWriter& w, ULong) {
      w.putLong(-5);
      w.putDouble(2.5);
    },
    [](CdrWriter& w, ULong proto, const CORBA::LoopbackPeer&) {
      if (proto == 1) w.putShort(-3);
      w.putLong(-12);
      w.putOctet(1);
      if (proto != 1) w.putShort(-3);
    },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      CORBA::Long out = 77;
      CORBA::Boolean flag = 9;
      const CORBA::Short r = p.scale(-5, 2.5, out, flag, env);
      if (!ok) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, 77);
        EXPECT_EQ(flag, 9);
        return;
      }
      EXPECT_EQ(r, -3);
      EXPECT_EQ(out, -12);
      EXPECT_EQ(flag, 1);
    }};

const Shape kPick{
    "pick", false, [](CdrWriter& w, ULong) { w.putULong(GREEN); },
    [](CdrWriter& w, ULong proto, const CORBA::LoopbackPeer&) {
      w.putULong(proto == 1 ? ULong(BLUE) : 7u);  // 7: outside the enumerators, kept as sent
      w.putULong(proto == 1 ? 7u : ULong(BLUE));
    },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      Color out = GREEN;
      const Color r = p.pick(GREEN, out, env);
      if (!ok) {
        EXPECT_EQ(r, RED);
        EXPECT_EQ(out, GREEN);
        return;
      }
      EXPECT_EQ(r, BLUE);
      EXPECT_EQ(static_cast<ULong>(out), 7u);
    }};

void putRec(CdrWriter& w, CORBA::Long a, const char* s) {
  w.putLong(a);
  w.putString(s);
}

const Shape kGetRec{
    "getRec", false, [](CdrWriter& w, ULong) { putRec(w, 5, "in"); },
    [](CdrWriter& w, ULong proto, const CORBA::LoopbackPeer&) {
      putRec(w, proto == 1 ? 1 : 2, proto == 1 ? "result" : "out");
      putRec(w, proto == 1 ? 2 : 1, proto == 1 ? "out" : "result");
    },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      Rec in;
      in.a = 5;
      in.s = "in";
      Rec* out = &sentinelRec;
      std::unique_ptr<Rec> r(p.getRec(in, out, env));
      if (!ok) {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(out, &sentinelRec);
        return;
      }
      std::unique_ptr<Rec> ownedOut(out);
      ASSERT_NE(r, nullptr);
      ASSERT_NE(out, &sentinelRec);
      EXPECT_EQ(r->a, 1);
      EXPECT_STREQ(r->s, "result");
      EXPECT_EQ(out->a, 2);
      EXPECT_STREQ(out->s, "out");
    }};

const Shape kGetBytes{
    "getBytes", false, [](CdrWriter& w, ULong) { w.putLong(3); },
    [](CdrWriter& w, ULong proto, const CORBA::LoopbackPeer&) {
      if (proto != 1) w.putULong(3);  // the maximum travels first with protocol 2
      w.putULong(3);
      const CORBA::Octet bytes[] = {9, 8, 7};
      w.putOctets(bytes, 3);
    },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      std::unique_ptr<CORBA::_IDL_SEQUENCE_octet> r(p.getBytes(3, env));
      if (!ok) {
        EXPECT_EQ(r, nullptr);
        return;
      }
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->length(), 3u);
      EXPECT_EQ((*r)[0], 9);
      EXPECT_EQ((*r)[2], 7);
    }};

const Shape kPutAny{
    "putAny", false,
    [](CdrWriter& w, ULong) {
      // The same any encoded by the runtime itself.
      CORBA::Request scratch;
      CORBA::any a;
      a <<= CORBA::Long(31);
      CORBA::typeCode::putAny(scratch, CORBA::Flags(CORBA::ARG_IN), a);
      w.putOctets(scratch._outArgs().data(), scratch._outArgs().size());
    },
    [](CdrWriter&, ULong, const CORBA::LoopbackPeer&) {},
    [](TBase& p, CORBA::Environment& env, bool) {
      CORBA::any a;
      a <<= CORBA::Long(31);
      p.putAny(a, env);
    }};

const Shape kEchoObj{
    "echoObj", false,
    [](CdrWriter& w, ULong) {
      CORBA::IT_writeObjRef(w, nullptr);
      CORBA::IT_writeObjRef(w, nullptr);
    },
    [](CdrWriter& w, ULong, const CORBA::LoopbackPeer& peer) { writeRef(w, peer, "TBase", "echo"); },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      CORBA::Object* r = p.echoObj(nullptr, nullptr, env);
      if (!ok) {
        EXPECT_EQ(r, nullptr);
        return;
      }
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(keyOf(r), "echo");
      CORBA::release(r);
    }};

const Shape kNotify{
    "notify", true, [](CdrWriter& w, ULong) { w.putLong(99); },
    [](CdrWriter&, ULong, const CORBA::LoopbackPeer&) {},
    [](TBase& p, CORBA::Environment& env, bool) { p.notify(99, env); }};

const Shape kPing{"ping", false, [](CdrWriter&, ULong) {},
                  [](CdrWriter&, ULong, const CORBA::LoopbackPeer&) {},
                  [](TBase& p, CORBA::Environment& env, bool) { p.ping(env); }};

const Shape kGetPair{
    "getPair", false, [](CdrWriter&, ULong) {},
    [](CdrWriter& w, ULong, const CORBA::LoopbackPeer&) {
      w.putLong(17);  // void: declaration order under both protocols
      w.putString("pair");
    },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      CORBA::Long a = 55;
      char* b = sentinelText;
      p.getPair(a, b, env);
      if (!ok) {
        EXPECT_EQ(a, 55);
        EXPECT_EQ(b, sentinelText);
        return;
      }
      EXPECT_EQ(a, 17);
      ASSERT_NE(b, sentinelText);
      EXPECT_STREQ(b, "pair");
      CORBA::string_free(b);
    }};

const Shape kStart{
    "start", false, [](CdrWriter& w, ULong) { w.putString("srv"); },
    [](CdrWriter& w, ULong, const CORBA::LoopbackPeer&) { w.putString("started"); },
    [](TBase& p, CORBA::Environment& env, bool ok) {
      char* r = p.start("srv", env);
      if (!ok) {
        EXPECT_EQ(r, nullptr);
        return;
      }
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r, "started");
      CORBA::string_free(r);
    }};

const Shape kInterrupt{
    "interrupt", false, [](CdrWriter& w, ULong) { w.putLong(4); },
    [](CdrWriter&, ULong, const CORBA::LoopbackPeer&) {},
    [](TBase& p, CORBA::Environment& env, bool) { p.interrupt(4, env); }};

const Shape* const kShapes[] = {&kGetItem, &kGetLabel, &kScale,   &kPick,    &kGetRec,
                                &kGetBytes, &kPutAny,  &kEchoObj, &kNotify,  &kPing,
                                &kGetPair,  &kStart,   &kInterrupt};

// ------------------------------------------------------------------ endings
enum class Ending { Normal, SystemException, RetryOnce, RetryTwice, EnvHeld, NullProxy };
const Ending kEndings[] = {Ending::Normal,     Ending::SystemException, Ending::RetryOnce,
                           Ending::RetryTwice, Ending::EnvHeld,         Ending::NullProxy};

const char* endingName(Ending e) {
  switch (e) {
    case Ending::Normal: return "Normal";
    case Ending::SystemException: return "SystemException";
    case Ending::RetryOnce: return "RetryOnce";
    case Ending::RetryTwice: return "RetryTwice";
    case Ending::EnvHeld: return "EnvHeld";
    case Ending::NullProxy: return "NullProxy";
  }
  return "?";
}

typedef std::tuple<ULong, const Shape*, Ending> CallCase;

class CallTable : public ProtocolFixture, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallTable, SendsDecodesAndHandsOver) {
  const ULong proto = std::get<0>(GetParam());
  const Shape& shape = *std::get<1>(GetParam());
  Ending ending = std::get<2>(GetParam());
  CORBA::LoopbackPeer& peer = this->peer(proto);
  peer.on(shape.op, [&](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                        CORBA::LoopbackPeer::Reply& reply) {
    shape.writeReply(reply.normal(), proto, peer);
  });
  switch (ending) {
    case Ending::SystemException: peer.failWith(shape.op, "NO_PERMISSION", 33, 0); break;
    case Ending::RetryOnce: peer.failWith(shape.op, "TRANSIENT", CORBA::MINOR_RETRY, 1); break;
    case Ending::RetryTwice: peer.failWith(shape.op, "TRANSIENT", CORBA::MINOR_RETRY, 2); break;
    default: break;
  }

  CORBA::Environment env;
  CORBA::Exception* held = nullptr;
  if (ending == Ending::EnvHeld) {
    held = new CORBA::UNKNOWN(5);
    env = held;
  }
  TBase nullProxy;
  TBase& target = ending == Ending::NullProxy ? nullProxy : proxy(proto);

  const bool succeeds = ending == Ending::Normal || ending == Ending::RetryOnce;
  shape.run(target, env, succeeds);

  CdrWriter expected;
  shape.expectedArgs(expected, proto);
  const size_t deliveries = ending == Ending::RetryOnce || ending == Ending::RetryTwice ? 2
                            : ending == Ending::EnvHeld || ending == Ending::NullProxy ? 0
                                                                                       : 1;
  ASSERT_EQ(peer.calls().size(), deliveries);
  for (const auto& c : peer.calls()) {
    EXPECT_EQ(c.operation, shape.op);
    EXPECT_EQ(c.oneway, shape.oneway);
    EXPECT_EQ(c.body, expected.bytes());
  }

  switch (ending) {
    case Ending::Normal:
    case Ending::RetryOnce:
      EXPECT_FALSE(env) << env.exception_id();
      break;
    case Ending::SystemException:
      expectSystemException(env, "CORBA::StExcep::NO_PERMISSION", 33);
      break;
    case Ending::RetryTwice:
      expectSystemException(env, "CORBA::StExcep::TRANSIENT", CORBA::MINOR_RETRY);
      break;
    case Ending::EnvHeld:
      EXPECT_EQ(env.exception(), held);
      break;
    case Ending::NullProxy:
      expectSystemException(env, "CORBA::StExcep::INV_OBJREF", CORBA::MINOR_NULL_PROXY);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CallTable,
    ::testing::Combine(::testing::Values(1u, 2u), ::testing::ValuesIn(kShapes),
                       ::testing::ValuesIn(kEndings)),
    [](const ::testing::TestParamInfo<CallCase>& info) {
      return std::string("P") + std::to_string(std::get<0>(info.param)) + "_" +
             std::get<1>(info.param)->op + "_" + endingName(std::get<2>(info.param));
    });

// A transport that refuses every request: the runtime reports COMM_FAILURE
// from invoke, the only failure a oneway call can see.
class RefusingTransport : public CORBA::Transport {
 public:
  RefusingTransport() { CORBA::IT_registerTransport("refusing", this); }
  ~RefusingTransport() override { CORBA::IT_registerTransport("refusing", nullptr); }
  ULong protocol() const override { return 1; }
  bool send(const CORBA::RequestMessage&, CORBA::ReplyMessage&) override {
    ++sends;
    return false;
  }
  int sends = 0;
};

TEST_F(ProtocolFixture, FailedSendOfVoidCallsIsHandedToTheEnvironment) {
  RefusingTransport transport;
  CORBA::Environment bindEnv;
  TBase* p = TBase::_bind("r", "refusing", bindEnv);
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* name;
    void (*call)(TBase&, CORBA::Environment&);
  } cases[] = {{"oneway", [](TBase& t, CORBA::Environment& e) { t.notify(1, e); }},
               {"two-way void", [](TBase& t, CORBA::Environment& e) { t.ping(e); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.sends = 0;
    CORBA::Environment env;
    c.call(*p, env);
    EXPECT_EQ(transport.sends, 1);
    expectSystemException(env, "CORBA::StExcep::COMM_FAILURE", CORBA::MINOR_NO_PEER);
  }
  CORBA::release(p);
}

}  // namespace
