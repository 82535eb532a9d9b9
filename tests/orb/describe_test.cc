// The one-line description of an environment's exception.
#include <gtest/gtest.h>

#include <string>

#include "orb/CORBA.h"
#include "test_proxies.h"

using namespace CORBA;

namespace {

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
      // Another ORB's minor code is only a number.
      {new NO_RESOURCES(0x4f4d0001), "CORBA::StExcep::NO_RESOURCES, minor 1330446337, COMPLETED_NO"},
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
    EXPECT_EQ(IT_describe(env), c.expected);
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

// What a failed call leaves in the environment reads the same way.
TEST(Describe, ExceptionFromAPeer) {
  orbtest::TBaseFactory factory;
  LoopbackPeer peer("describe.host", 1);
  peer.on("op", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    r.systemException("COMM_FAILURE", MINOR_NO_PEER, COMPLETED_MAYBE);
  });
  Object* target = orbtest::bindTo("describe.host", "TBase", "k");
  ASSERT_NE(target, nullptr);
  Environment env;
  {
    Request req(target, "op", env);
    req.invoke(Flags(0), env);
  }
  EXPECT_EQ(IT_describe(env),
            "CORBA::StExcep::COMM_FAILURE, minor 10 (no peer for the host), COMPLETED_MAYBE");
  release(target);
}

}  // namespace
