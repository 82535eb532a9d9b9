// Malformed replies: every cut and every oversized count ends as MARSHAL on
// the request, with nothing read past the buffer and nothing leaked.
#include <gtest/gtest.h>

#include "test_proxies.h"

using namespace CORBA;

namespace {

class Malformed : public ::testing::TestWithParam<ULong> {
 protected:
  Malformed() : peer("badhost", GetParam()) {
    target = orbtest::bindTo("badhost", "TBase", "k");
    peer.on("reply", [this](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
      r.raw(bytes);
    });
  }
  ~Malformed() override { release(target); }

  orbtest::TBaseFactory factory;
  LoopbackPeer peer;
  Object* target;
  std::vector<Octet> bytes;
};

// The reply of an operation returning a string, an octet sequence and a reference.
std::vector<Octet> fullReply(ULong protocol, const ObjectReferenceImpl& ref) {
  CdrWriter w;
  w.putString("hello");
  if (protocol != 1) w.putULong(4);
  w.putULong(3);
  w.putOctets("xyz", 3);
  IT_writeObjRef(w, &ref);
  return w.bytes();
}

TEST_P(Malformed, EveryCutOfTheReplyIsMarshal) {
  ObjectReferenceImpl ref = peer.reference("TBase", "ref-key");
  const std::vector<Octet> full = fullReply(GetParam(), ref);
  for (size_t n = 0; n <= full.size(); ++n) {
    bytes.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    Environment env;
    char* s = nullptr;
    _IDL_SEQUENCE_octet seq;
    void* obj = nullptr;
    {
      Request req(target, "reply", env);
      req.invoke(Flags(0), env);
      req.decodeStringOp(s);
      seq.decodeOp(req);
      obj = req.decodeObjRef("TBase");
      req.checkEnv(env);
      req.checkEnv(env);
    }
    if (n == full.size()) {
      EXPECT_FALSE(env) << n;
      EXPECT_STREQ(s, "hello");
      EXPECT_EQ(seq.length(), 3u);
      ASSERT_NE(obj, nullptr);
      EXPECT_EQ(static_cast<orbtest::TBase*>(obj)->_pptr()->_reference().key, "ref-key");
    } else {
      ASSERT_TRUE(env) << n;
      EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL") << n;
      EXPECT_EQ(obj, nullptr) << n;
    }
    string_free(s);
    release(static_cast<orbtest::TBase*>(obj));
  }
}

TEST_P(Malformed, OversizedCountsAndMissingNulAreMarshal) {
  struct Case {
    const char* what;
    std::vector<Octet> reply;
    int decoder;  // 0 string, 1 octet sequence, 2 string sequence, 3 long array
    ULong minor;
  };
  const bool std1 = GetParam() == 1;
  auto seqHeader = [&](ULong len) {
    CdrWriter w;
    if (!std1) w.putULong(len);
    w.putULong(len);
    return w.bytes();
  };
  std::vector<Case> cases = {
      {"string 2^32-1", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 0, MINOR_LENGTH},
      {"string without NUL", {3, 0, 0, 0, 'a', 'b', 'c'}, 0, MINOR_NO_NUL},
      {"octets 2^32-1", seqHeader(0xFFFFFFFFu), 1, MINOR_LENGTH},
      {"strings 2^32-1", seqHeader(0xFFFFFFFFu), 2, MINOR_LENGTH},
      {"strings 2 of which one arrives", [&] {
         auto b = seqHeader(2);
         CdrWriter w;
         w.putOctets(b.data(), b.size());
         w.putString("one");
         w.putULong(100);
         return w.bytes();
       }(), 2, MINOR_LENGTH},
      {"long array past the end", {1, 0, 0, 0}, 3, MINOR_LENGTH},
  };
  for (const Case& c : cases) {
    bytes = c.reply;
    Environment env;
    char* s = nullptr;
    _IDL_SEQUENCE_octet octets;
    _IDL_SEQUENCE_string strings;
    Long longs[4] = {9, 9, 9, 9};
    {
      Request req(target, "reply", env);
      req.invoke(Flags(0), env);
      switch (c.decoder) {
        case 0: req.decodeStringOp(s); break;
        case 1: octets.decodeOp(req); break;
        case 2: strings.decodeOp(req); break;
        case 3: req.decodeLongArray(longs, 4); break;
      }
      Long after = 5;
      req >> after;  // a no-op once the request has failed
      EXPECT_EQ(after, 5) << c.what;
      req.checkEnv(env);
    }
    ASSERT_TRUE(env) << c.what;
    EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL") << c.what;
    EXPECT_EQ(SystemException::_narrow(env.exception())->minor(), c.minor) << c.what;
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(octets.length(), 0u);
    EXPECT_EQ(longs[0], 9);
  }
}

// The sender's maximum in an in-out decode is only a capacity: one beyond
// what the reply could hold sizes nothing; the buffer takes the length.
TEST_P(Malformed, OversizedSenderMaximumSizesTheBufferToTheLength) {
  if (GetParam() == 1) return;  // protocol 1 sends no maximum
  CdrWriter w;
  w.putULong(0xFFFFFFFFu);
  w.putULong(2);
  w.putOctets("hi", 2);
  w.putULong(0xFFFFFFFFu);
  w.putULong(1);
  w.putString("one");
  bytes = w.bytes();
  Environment env;
  _IDL_SEQUENCE_octet octets;
  _IDL_SEQUENCE_string strings;
  {
    Request req(target, "reply", env);
    req.invoke(Flags(0), env);
    octets.decodeInOutOp(req);
    strings.decodeInOutOp(req);
    req.checkEnv(env);
  }
  EXPECT_FALSE(env) << env.exception_id();
  ASSERT_EQ(octets.length(), 2u);
  EXPECT_EQ(octets.maximum(), 2u);
  EXPECT_EQ(octets[0], 'h');
  ASSERT_EQ(strings.length(), 1u);
  EXPECT_EQ(strings.maximum(), 1u);
  EXPECT_STREQ(strings[0], "one");
}

TEST_P(Malformed, BrokenExceptionReplyHeadersAreMarshal) {
  // A system-exception status with a cut body, made through a custom transport.
  struct CutPeer : Transport {
    ULong protocol() const override { return 1; }
    bool send(const RequestMessage&, ReplyMessage& reply) override {
      reply.status = status;
      reply.body.clear();
      reply.body.putString("IDL:omg.org/CORBA/TRANSIENT:1.0");
      reply.body.putOctets("\x01\x02", 2);
      return true;
    }
    ReplyMessage::Status status = ReplyMessage::Status::SYSTEM_EXCEPTION;
  } cut;
  IT_registerTransport("cuthost", &cut);
  Object* far = orbtest::bindTo("cuthost", "TBase", "k");
  for (auto status :
       {ReplyMessage::Status::SYSTEM_EXCEPTION, ReplyMessage::Status::USER_EXCEPTION}) {
    cut.status = status;
    Environment env;
    Request req(far, "x", env);
    req.invoke(Flags(0), env);
    if (status == ReplyMessage::Status::SYSTEM_EXCEPTION)
      EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
    else
      EXPECT_STREQ(env.exception_id(), "omg.org::CORBA::TRANSIENT");  // the id was whole
  }
  release(far);
  IT_registerTransport("cuthost", nullptr);
}

INSTANTIATE_TEST_SUITE_P(Protocols, Malformed, ::testing::Values(1u, 2u));

}  // namespace
