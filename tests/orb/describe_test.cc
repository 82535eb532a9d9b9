// The one-line description of an environment's exception, and whose minor
// code it may name.
#include <gtest/gtest.h>

#include <string>

#include "orb/CORBA.h"
#include "test_proxies.h"

using namespace CORBA;

namespace {

// The line, and that every way of passing the exception on keeps it.
std::string describedEverywhere(const Environment& env) {
  const std::string line = IT_describe(env);
  Exception* e = env.exception();
  if (!e || e->_kind() != SYSTEM_EXCEPTION) return line;
  Exception* copy = e->copy();
  EXPECT_EQ(IT_describe(copy), line) << "copy()";
  Environment adopted;
  adopted = copy;
  EXPECT_EQ(IT_describe(adopted), line) << "adopted";
  Environment inserted;
  e->insertYourself(&inserted);
  EXPECT_EQ(IT_describe(inserted), line) << "insertYourself";
  try {
    e->_throwit();
    ADD_FAILURE() << "_throwit returned";
  } catch (const SystemException& thrown) {
    EXPECT_EQ(IT_describe(&thrown), line) << "thrown";
  }
  return line;
}

TEST(Describe, SystemExceptionsNameTheirMinorAndCompletion) {
  struct Case {
    SystemException* e;
    const char* expected;
  };
  const Case cases[] = {
      {new MARSHAL(MINOR_BAD_IOR), "CORBA::StExcep::MARSHAL, minor 8 (bad IOR), COMPLETED_NO"},
      {new TRANSIENT(MINOR_RETRY, COMPLETED_MAYBE),
       "CORBA::StExcep::TRANSIENT, minor 10601 (retry), COMPLETED_MAYBE"},
      {new BAD_PARAM(MINOR_BAD_CAST, COMPLETED_YES),
       "CORBA::StExcep::BAD_PARAM, minor 10023 (bad cast), COMPLETED_YES"},
      // Codes of a minor code set read as such whoever raised them.
      {new NO_RESOURCES(0x4f4d0001), "CORBA::StExcep::NO_RESOURCES, OMG minor 1, COMPLETED_NO"},
      {new INV_OBJREF(0), "CORBA::StExcep::INV_OBJREF, minor 0, COMPLETED_NO"},
      {IT_makeSystemException("IDL:example.org/Odd:1.0", 9, COMPLETED_NO),
       "IDL:example.org/Odd:1.0, minor 9 (null proxy), COMPLETED_NO"},
      {new IT_RefusedRequest("VELMOApplicationORB"),
       "CORBA::StExcep::NO_IMPLEMENT, minor 12 (refused by the dispatcher), "
       "interface VELMOApplicationORB, COMPLETED_NO"},
  };
  for (const Case& c : cases) {
    Environment env;
    env = c.e;  // adopted
    EXPECT_EQ(describedEverywhere(env), c.expected);
    EXPECT_EQ(IT_describe(env.exception()), c.expected);
  }
}

TEST(Describe, NoExceptionAndUserException) {
  Environment env;
  EXPECT_EQ(IT_describe(env), "no exception");
  EXPECT_EQ(IT_describe(static_cast<const Exception*>(nullptr)), "no exception");
  env = new UserException("IDL:QORAdminServerManagerIDL/Reject:1.0");
  EXPECT_EQ(IT_describe(env), "IDL:QORAdminServerManagerIDL/Reject:1.0 (user exception)");
}

// Answers "own" with its own failure, and "wire" with the same exception as a
// server's reply body that it passes on.
struct HandTransport : Transport {
  ULong protocol() const override { return 1; }
  bool send(const RequestMessage& req, ReplyMessage& reply) override {
    if (std::string(req.operation, req.operationLength) == "own") {
      IT_systemExceptionReply(reply, "TIMEOUT", MINOR_CALL_TIMEOUT, COMPLETED_MAYBE);
      return true;
    }
    reply.status = ReplyMessage::Status::SYSTEM_EXCEPTION;
    reply.body.clear();
    reply.body.putString("IDL:omg.org/CORBA/TIMEOUT:1.0");
    reply.body.putULong(MINOR_CALL_TIMEOUT);
    reply.body.putULong(COMPLETED_MAYBE);
    return true;
  }
};

class DescribeCall : public ::testing::Test {
 protected:
  DescribeCall() : peer("describe.peer", 1) {
    IT_registerTransport("describe.hand", &hand);
    peer.failWith("fail", "COMM_FAILURE", MINOR_NO_PEER, 0);
    peer.on("answer", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
      r.systemException("COMM_FAILURE", MINOR_NO_PEER);
    });
    peer.on("short", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
      r.normal().putOctet(1);
    });
    peer.on("marshal", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
      r.systemException("MARSHAL", MINOR_TRUNCATED);
    });
  }
  ~DescribeCall() override { IT_registerTransport("describe.hand", nullptr); }

  // The line a call of op on an object at host leaves, its result read as a long.
  std::string call(const char* host, const char* op) {
    Object* target = orbtest::bindTo(host, "TBase", "k");
    EXPECT_NE(target, nullptr);
    Environment env;
    {
      Request req(target, op, env);
      if (req.invoke(Flags(0), env)) {
        Long v = 0;
        req >> v;
        req.checkEnv(env);
      }
    }
    release(target);
    return describedEverywhere(env);
  }

  orbtest::TBaseFactory factory;
  LoopbackPeer peer;
  HandTransport hand;
};

// A server's minor code means what its maker says, so it is never named.
TEST_F(DescribeCall, AServersMinorCodeIsShownByItsCodeSet) {
  struct Case {
    ULong minor;
    const char* expected;
  };
  const Case cases[] = {
      {MINOR_NO_MEMORY, "minor 7"},
      {MINOR_RETRY, "minor 10601"},
      {0x10000, "minor 0x00010000"},
      {0x4f4d0001, "OMG minor 1"},
      {0x4f4d0fff, "OMG minor 4095"},
      {0x4f4d1000, "minor 0x4f4d1000"},
      {0x41540005, "minor 0x41540005"},
  };
  for (const Case& c : cases) {
    peer.on("op", [&c](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
      r.systemException("NO_PERMISSION", c.minor, COMPLETED_YES);
    });
    EXPECT_EQ(call("describe.peer", "op"),
              std::string("CORBA::StExcep::NO_PERMISSION, ") + c.expected + ", COMPLETED_YES");
  }
}

// The runtime's own failures keep their names; the same exception from a
// server, along the same road, does not get them.
TEST_F(DescribeCall, OnlyTheRuntimesOwnFailuresAreNamed) {
  struct Case {
    const char* host;
    const char* op;
    const char* expected;
  };
  const Case cases[] = {
      // The peer's scripted failure stands for its transport's, its handler for the server.
      {"describe.peer", "fail",
       "CORBA::StExcep::COMM_FAILURE, minor 10 (no host:port, and no peer for the host), "
       "COMPLETED_NO"},
      {"describe.peer", "answer", "CORBA::StExcep::COMM_FAILURE, minor 10, COMPLETED_NO"},
      {"describe.nowhere", "answer",
       "CORBA::StExcep::COMM_FAILURE, minor 10 (no host:port, and no peer for the host), "
       "COMPLETED_NO"},
      // Decoding a server's reply is still the runtime's work.
      {"describe.peer", "short",
       "CORBA::StExcep::MARSHAL, minor 1 (read past the end), COMPLETED_YES"},
      {"describe.peer", "marshal", "CORBA::StExcep::MARSHAL, minor 1, COMPLETED_NO"},
      {"describe.hand", "own",
       "CORBA::StExcep::TIMEOUT, minor 17 (call timed out), COMPLETED_MAYBE"},
      {"describe.hand", "wire", "CORBA::StExcep::TIMEOUT, minor 17, COMPLETED_MAYBE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(c.host, c.op), c.expected) << c.host << " " << c.op;
}

// A request used again after reset does not take the server's exception for
// the transport's failure of the try before, even from a transport that knows
// nothing of the mark.
TEST_F(DescribeCall, ResetForgetsTheTransportsFailure) {
  Object* target = orbtest::bindTo("describe.hand", "TBase", "k");
  ASSERT_NE(target, nullptr);
  Environment env;
  {
    Request req(target, "own", env);
    EXPECT_FALSE(req.invoke(Flags(0), env));
    EXPECT_EQ(IT_describe(env),
              "CORBA::StExcep::TIMEOUT, minor 17 (call timed out), COMPLETED_MAYBE");
    req.reset(target, "wire", env);
    EXPECT_FALSE(req.invoke(Flags(0), env));
    EXPECT_EQ(IT_describe(env), "CORBA::StExcep::TIMEOUT, minor 17, COMPLETED_MAYBE");
  }
  release(target);
}

}  // namespace
