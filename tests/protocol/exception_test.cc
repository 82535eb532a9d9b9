// Hand-over of user exceptions declared by an operation.
#include <gtest/gtest.h>

#include <vector>

#include "protocol_fixture.h"

namespace {

class UserExceptionTest : public ProtocolFixture,
                          public ::testing::WithParamInterface<CORBA::ULong> {
 protected:
  void replyWith(const char* op, const char* repoId, const char* text) {
    peer(GetParam()).on(op, [=](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                                CORBA::LoopbackPeer::Reply& reply) {
      reply.userException(repoId).putString(text);
    });
  }
};

TEST_P(UserExceptionTest, DeclaredExceptionIsRebuiltIntoTheEnvironment) {
  replyWith("start", "IDL:TBase/Oops:1.0", "denied");
  replyWith("interrupt", "IDL:TBase/Oops:1.0", "busy");
  {
    CORBA::Environment env;
    EXPECT_EQ(proxy(GetParam()).start("srv", env), nullptr);
    ASSERT_TRUE(env);
    const auto* oops = dynamic_cast<TBase::Oops*>(env.exception());
    ASSERT_NE(oops, nullptr) << env.exception_id();
    EXPECT_STREQ(oops->reason, "denied");
  }
  {
    CORBA::Environment env;
    proxy(GetParam()).interrupt(4, env);
    const auto* oops = dynamic_cast<TBase::Oops*>(env.exception());
    ASSERT_NE(oops, nullptr);
    EXPECT_STREQ(oops->reason, "busy");
  }
}

TEST_P(UserExceptionTest, UndeclaredUserExceptionIsLeftAsTheOrbSetIt) {
  replyWith("start", "IDL:TBase/Other:1.0", "x");
  CORBA::Environment env;
  EXPECT_EQ(proxy(GetParam()).start("srv", env), nullptr);
  ASSERT_TRUE(env);
  EXPECT_NE(CORBA::UserException::_narrow(env.exception()), nullptr);
  EXPECT_EQ(dynamic_cast<TBase::Oops*>(env.exception()), nullptr);
}

TEST_P(UserExceptionTest, UserExceptionToAnOperationDeclaringNoneFailsTheCall) {
  replyWith("getItem", "IDL:TBase/Oops:1.0", "x");
  CORBA::Environment env;
  TBase* out = nullptr;
  EXPECT_EQ(proxy(GetParam()).getItem("a", out, env), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(dynamic_cast<TBase::Oops*>(env.exception()), nullptr);
}

// A declared exception whose body does not decode is not handed over half
// built: the caller gets the MARSHAL, on a valued and on a void operation.
TEST_P(UserExceptionTest, DeclaredExceptionWhoseBodyDoesNotDecodeIsAMarshal) {
  const struct {
    const char* what;
    std::vector<CORBA::Octet> body;  // after the repository id
  } bodies[] = {{"empty", {}},
                {"length cut short", {5, 0}},
                {"string cut short", {5, 0, 0, 0, 'a', 'b'}},
                {"no NUL", {2, 0, 0, 0, 'a', 'b'}}};
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.what);
    for (const char* op : {"start", "interrupt"}) {
      peer(GetParam()).on(op, [&b](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                                   CORBA::LoopbackPeer::Reply& reply) {
        reply.userException("IDL:TBase/Oops:1.0").putOctets(b.body.data(), b.body.size());
      });
    }
    CORBA::Environment env;
    EXPECT_EQ(proxy(GetParam()).start("srv", env), nullptr);
    EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
    env.exception_free();
    proxy(GetParam()).interrupt(4, env);
    EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, UserExceptionTest, ::testing::Values(1u, 2u));

// Recognition compares with the interface's constant first, then the literal.
TEST(RecogniseUserException, MatchesByConstantOrLiteral) {
  const char* const other = "Some::Other";
  const char* const same = "TBase::Oops";
  struct Case {
    const char* name;
    const char* const* constant;
    const char* literal;
    bool recognised;
  } cases[] = {{"constant", &same, "No::Match", true},
               {"literal", &other, "TBase::Oops", true},
               {"neither", &other, "TBase::Oop", false}};
  CORBA::CdrWriter body;
  body.putString("why");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CORBA::Request req;
    req._in().reset(body.data(), body.size(), true);
    CORBA::Environment env;
    CORBA::UserException* original = new CORBA::UserException("TBase::Oops");
    env = original;
    const bool got = QOR::recogniseUserException<TBase::Oops>(req, env, c.constant, c.literal);
    EXPECT_EQ(got, c.recognised);
    if (c.recognised) {
      EXPECT_NE(dynamic_cast<TBase::Oops*>(env.exception()), nullptr);
    } else {
      EXPECT_EQ(env.exception(), original);
    }
  }
}

}  // namespace
