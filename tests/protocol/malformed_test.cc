// Replies cut short: the stub reports MARSHAL through checkEnv and leaks nothing.
#include <gtest/gtest.h>

#include <memory>

#include "protocol_fixture.h"

namespace {

class MalformedReply : public ProtocolFixture {
 protected:
  // A normal reply whose body is `full` without its last `cut` bytes.
  void replyCut(const char* op, const CORBA::CdrWriter& full, size_t cut) {
    std::vector<CORBA::Octet> bytes = full.bytes();
    bytes.resize(bytes.size() - cut);
    peer(1).on(op, [bytes](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                           CORBA::LoopbackPeer::Reply& reply) { reply.raw(bytes); });
  }
};

void expectMarshal(CORBA::Environment& env) {
  ASSERT_TRUE(env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
}

TEST_F(MalformedReply, StringResultCutShort) {
  for (size_t cut : {1u, 5u, 9u}) {
    SCOPED_TRACE(cut);
    CORBA::CdrWriter full;
    full.putString("label");
    full.putString("alt");
    replyCut("getLabel", full, cut);
    CORBA::Environment env;
    char* alt = nullptr;
    char* r = proxy(1).getLabel(alt, env);
    expectMarshal(env);
    CORBA::string_free(r);  // whatever was decoded belongs to the caller
    CORBA::string_free(alt);
  }
}

TEST_F(MalformedReply, OutReferenceCutShort) {
  CORBA::CdrWriter full;
  full.putLong(42);
  const CORBA::ObjectReferenceImpl ref = peer(1).reference("TBase", "item");
  CORBA::IT_writeObjRef(full, &ref);
  for (size_t cut : {size_t(1), full.size() - 6}) {
    SCOPED_TRACE(cut);
    replyCut("getItem", full, cut);
    CORBA::Environment env;
    TBase* out = nullptr;
    const CORBA::Long r = proxy(1).getItem("a", out, env);
    expectMarshal(env);
    EXPECT_EQ(out, nullptr);
    if (cut == 1) {
      EXPECT_EQ(r, 42);  // what was decoded is still returned
    }
  }
}

TEST_F(MalformedReply, SequenceResultCutShortOrOverlong) {
  CORBA::CdrWriter cut;
  cut.putULong(3);
  cut.putOctet(1);
  CORBA::CdrWriter huge;  // a length far beyond the bytes that follow
  huge.putULong(0x7fffffff);
  huge.putULong(0);
  for (const CORBA::CdrWriter* body : {&cut, &huge}) {
    replyCut("getBytes", *body, 0);
    CORBA::Environment env;
    std::unique_ptr<CORBA::_IDL_SEQUENCE_octet> r(proxy(1).getBytes(3, env));
    expectMarshal(env);
    if (r) {
      EXPECT_LE(r->length(), 3u);
    }
  }
}

TEST_F(MalformedReply, RecordOutStoredBeforeDecodingStaysWithTheCaller) {
  CORBA::CdrWriter full;
  full.putLong(1);
  full.putString("result");
  full.putLong(2);
  full.putString("out");
  replyCut("getRec", full, 2);
  CORBA::Environment env;
  Rec in;
  Rec* out = nullptr;
  std::unique_ptr<Rec> r(proxy(1).getRec(in, out, env));
  std::unique_ptr<Rec> ownedOut(out);
  expectMarshal(env);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->s, "result");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->a, 2);
}

}  // namespace
