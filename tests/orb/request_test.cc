// Requests against a scripted loopback peer.
#include <gtest/gtest.h>

#include "test_proxies.h"

using namespace CORBA;
using orbtest::TBase;
using orbtest::TBaseFactory;
using orbtest::TDerived;
using orbtest::TDerivedFactory;

namespace {

class RequestTest : public ::testing::TestWithParam<ULong> {
 protected:
  RequestTest() : peer("reqhost", GetParam()) {
    target = orbtest::bindTo("reqhost", "TBase", "obj-1");
  }
  ~RequestTest() override { release(target); }

  std::string idOf(Environment& env) { return env.exception_id() ? env.exception_id() : ""; }
  ULong minorOf(Environment& env) {
    SystemException* se = SystemException::_narrow(env.exception());
    return se ? se->minor() : ~0u;
  }

  TBaseFactory baseFactory;
  TDerivedFactory derivedFactory;
  LoopbackPeer peer;
  Object* target;
};

TEST_P(RequestTest, NormalReplyCarriesArgumentsAndResults) {
  peer.on("add", [](const LoopbackPeer::Call& c, CdrReader& in, LoopbackPeer::Reply& r) {
    EXPECT_EQ(c.objectKey, "obj-1");
    Long a, b;
    const char* tag;
    ULong len;
    ASSERT_TRUE(in.getLong(a) && in.getLong(b) && in.getStringView(tag, len));
    CdrWriter& w = r.normal();
    w.putLong(a + b);
    w.putString(tag);
    w.putDouble(0.5);
    w.putOctet(1);
  });
  Environment env;
  Long sum = 0;
  char* tag = nullptr;
  Double d = 0;
  unsigned char flag = 0;
  {
    Request req(target, "add", env, 1, 0);
    EXPECT_EQ(req.targetProtocol(), GetParam());
    EXPECT_FALSE(req.isException(env));
    req << Long(40) << Long(2);
    req.encodeStringOp("tag", 0);
    EXPECT_TRUE(req.invoke(Flags(0), env));
    EXPECT_FALSE(req.isException(env));
    EXPECT_EQ(req.exceptionKind(), NO_EXCEPTION);
    req >> sum;
    req.decodeStringOp(tag);
    req >> d >> flag;
    req.checkEnv(env);
  }
  EXPECT_FALSE(env);
  EXPECT_EQ(sum, 42);
  EXPECT_STREQ(tag, "tag");
  string_free(tag);
  EXPECT_EQ(d, 0.5);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(peer.calls().size(), 1u);
  EXPECT_EQ(peer.calls()[0].operation, "add");
}

TEST_P(RequestTest, RetryMinorThenResetAndInvokeAgain) {
  peer.failWith("op", "TRANSIENT", MINOR_RETRY, 1);
  peer.on("op", [](const LoopbackPeer::Call& c, CdrReader&, LoopbackPeer::Reply& r) {
    r.normal().putULong(static_cast<ULong>(c.body.size()));
  });
  Environment env;
  ULong got = 0;
  {
    Request req(target, "op", env);
    req << Long(1);
    EXPECT_FALSE(req.invoke(Flags(0), env));
    ASSERT_TRUE(req.isException(env));
    EXPECT_EQ(req.exceptionKind(), SYSTEM_EXCEPTION);
    SystemException* se = SystemException::_narrow(env.exception());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->minor(), 10601u);
    EXPECT_STREQ(se->id(), "CORBA::StExcep::TRANSIENT");
    Environment& def = IT_chooseDefaultEnv();
    req.reset(req.target(def), req.operation(def), env);
    EXPECT_FALSE(env);  // reset frees the exception so the retry starts clean
    req << Long(1);
    EXPECT_TRUE(req.invoke(Flags(0), env));
    req >> got;
    req.checkEnv(env);
  }
  EXPECT_FALSE(env);
  EXPECT_EQ(got, 4u);  // the argument was encoded once per try, not twice
  EXPECT_EQ(peer.deliveries(), 2u);
}

TEST_P(RequestTest, FailWithZeroTimesFailsEveryDelivery) {
  peer.failWith("op", "IDL:omg.org/CORBA/NO_RESOURCES:1.0", 77, 0);
  for (int i = 0; i < 3; ++i) {
    Environment env;
    Request req(target, "op", env);
    req.invoke(Flags(0), env);
    EXPECT_EQ(idOf(env), "CORBA::StExcep::NO_RESOURCES");
    EXPECT_EQ(minorOf(env), 77u);
  }
}

TEST_P(RequestTest, UserExceptionIdentifierAndMembersFollow) {
  peer.on("start", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    r.userException("IDL:QORAdminServerManagerIDL/Reject:1.0").putString("because");
  });
  Environment env;
  char* reason = nullptr;
  {
    Request req(target, "start", env);
    req.invoke(Flags(0), env);
    ASSERT_TRUE(req.isException(env));
    EXPECT_EQ(req.exceptionKind(), USER_EXCEPTION);
    UserException* ue = UserException::_narrow(env.exception());
    ASSERT_NE(ue, nullptr);
    EXPECT_STREQ(ue->id(), "QORAdminServerManagerIDL::Reject");
    req.decodeStringOp(reason);
    req.checkEnv(env);
  }
  EXPECT_STREQ(reason, "because");
  string_free(reason);
}

TEST_P(RequestTest, UnscriptedOperationIsBadOperation) {
  Environment env;
  Request req(target, "nobody", env);
  req.invoke(Flags(0), env);
  EXPECT_EQ(idOf(env), "CORBA::StExcep::BAD_OPERATION");
}

TEST_P(RequestTest, OnewayRunsTheHandlerAndDecodesNothing) {
  int ran = 0;
  peer.on("ping", [&](const LoopbackPeer::Call& c, CdrReader&, LoopbackPeer::Reply& r) {
    ++ran;
    EXPECT_TRUE(c.oneway);
    r.systemException("MARSHAL", 1);  // dropped: nobody waits
  });
  Environment env;
  {
    Request req(target, "ping", env, 1, 1);
    EXPECT_TRUE(req.invoke(Flags(INV_NO_RESPONSE), env));
    EXPECT_FALSE(req.isException(env));
  }
  {
    Request req(target, "ping", env, 1, 0);
    EXPECT_TRUE(req.invoke(Flags(INV_NO_RESPONSE), env));  // the flag alone makes it oneway
  }
  EXPECT_FALSE(env);
  EXPECT_EQ(ran, 2);
}

TEST_P(RequestTest, NoPeerOrNoTargetFailsTheInvocation) {
  Object* far = orbtest::bindTo("nohost", "TBase", "k");
  Environment env;
  {
    Request req(far, "op", env);
    EXPECT_EQ(req.targetProtocol(), 1u);
    EXPECT_FALSE(req.invoke(Flags(0), env));
  }
  EXPECT_EQ(idOf(env), "CORBA::StExcep::COMM_FAILURE");
  EXPECT_EQ(minorOf(env), MINOR_NO_PEER);
  release(far);
  env.exception_free();
  Request req(nullptr, "op", env);
  EXPECT_FALSE(req.invoke(Flags(0), env));
  EXPECT_EQ(idOf(env), "CORBA::StExcep::INV_OBJREF");
}

TEST_P(RequestTest, CheckEnvHandsOverOnceAndKeepsAnEarlierException) {
  Environment env;
  Request req(target, "x", env);
  req.makeRuntimeException4();
  EXPECT_TRUE(req.isException(env));
  EXPECT_EQ(req.exceptionKind(), SYSTEM_EXCEPTION);
  req.checkEnv(env);
  EXPECT_EQ(idOf(env), "CORBA::StExcep::MARSHAL");
  EXPECT_EQ(minorOf(env), MINOR_BOUND);
  req.checkEnv(env);  // nothing pending any more
  EXPECT_EQ(minorOf(env), MINOR_BOUND);

  env = new BAD_PARAM(1);
  req.makeRuntimeException1("TBase");
  req.checkEnv(env);  // env already holds one: the runtime's is dropped
  EXPECT_EQ(idOf(env), "CORBA::StExcep::BAD_PARAM");
  req.checkEnv(env);
}

TEST_P(RequestTest, ObjectReferencesComeBackAsProxiesOfTheAskedInterface) {
  ObjectReferenceImpl derivedRef = peer.reference("TDerived", "d-1");
  ObjectReferenceImpl unknownRef = peer.reference("NoSuchIface", "u-1");
  peer.on("refs", [&](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    CdrWriter& w = r.normal();
    IT_writeObjRef(w, &derivedRef);  // asked as TBase: the most derived proxy, cast up
    IT_writeObjRef(w, &derivedRef);  // asked as CORBA::Object
    IT_writeObjRef(w, &unknownRef);  // asked as CORBA::Object: a plain object
    IT_writeObjRef(w, nullptr);      // nil
    IT_writeObjRef(w, &unknownRef);  // asked as an unregistered interface
  });
  Environment env;
  void* asBase;
  void* asObject;
  void* plain;
  void* nil;
  void* refused;
  {
    Request req(target, "refs", env);
    req << target;
    req.invoke(Flags(0), env);
    asBase = req.decodeObjRef("TBase");
    asObject = req.decodeObjRef("CORBA::Object");
    plain = req.decodeObjRef("CORBA::Object");
    nil = req.decodeObjRef("TBase");
    EXPECT_FALSE(req._failed());
    refused = req.decodeObjRef("Unregistered");
    req.checkEnv(env);
  }
  ASSERT_NE(asBase, nullptr);
  TBase* b = static_cast<TBase*>(asBase);
  EXPECT_NE(dynamic_cast<TDerived*>(b), nullptr);
  EXPECT_EQ(b->_pptr()->_reference().key, "d-1");
  EXPECT_EQ(b->_refCount(), 1u);
  Object* o = static_cast<Object*>(asObject);
  EXPECT_NE(dynamic_cast<TDerived*>(o), nullptr);
  Object* p = static_cast<Object*>(plain);
  EXPECT_EQ(p->_pptr()->_reference().key, "u-1");
  EXPECT_FALSE(p->_get_isNull());
  EXPECT_EQ(nil, nullptr);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(idOf(env), "CORBA::StExcep::INV_OBJREF");
  EXPECT_EQ(minorOf(env), MINOR_NO_FACTORY);
  release(b);
  release(o);
  release(p);
}

TEST_P(RequestTest, NilAndNullObjectsAreSentAsNilReferences) {
  Request req(target, "x", IT_chooseDefaultEnv());
  Object* none = nullptr;
  Object nullObject;
  req << none;
  Object* np = &nullObject;
  req << np;
  const std::vector<Octet> nilIor = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<Octet> both = nilIor;
  both.insert(both.end(), nilIor.begin(), nilIor.end());
  EXPECT_EQ(req._outArgs().bytes(), both);
}

TEST_P(RequestTest, SequencesFollowTheTargetProtocol) {
  peer.on("seq", [](const LoopbackPeer::Call& c, CdrReader&, LoopbackPeer::Reply& r) {
    r.normal().putOctets(c.body.data(), c.body.size());
  });
  _IDL_SEQUENCE_octet octets(5);
  octets.length(3);
  octets[0] = 'a';
  octets[1] = 'b';
  octets[2] = 'c';
  _IDL_SEQUENCE_string strings;
  strings.length(2);
  strings[0] = string_dup("x");
  strings[1] = string_dup("yz");
  Environment env;
  _IDL_SEQUENCE_octet octetsBack(10);  // owned buffer freed by decodeOp
  _IDL_SEQUENCE_string stringsBack;
  {
    Request req(target, "seq", env);
    octets.encodeOp(req);
    strings.encodeOp(req);
    const std::vector<Octet>& sent = req._outArgs().bytes();
    if (GetParam() == 1)
      EXPECT_EQ(std::vector<Octet>(sent.begin(), sent.begin() + 7),
                (std::vector<Octet>{3, 0, 0, 0, 'a', 'b', 'c'}));
    else
      EXPECT_EQ(std::vector<Octet>(sent.begin(), sent.begin() + 11),
                (std::vector<Octet>{5, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
    req.invoke(Flags(0), env);
    octetsBack.decodeOp(req);
    stringsBack.decodeOp(req);
    req.checkEnv(env);
  }
  EXPECT_FALSE(env);
  ASSERT_EQ(octetsBack.length(), 3u);
  EXPECT_EQ(octetsBack.maximum(), 3u);
  EXPECT_EQ(octetsBack[2], 'c');
  ASSERT_EQ(stringsBack.length(), 2u);
  EXPECT_STREQ(stringsBack[1], "yz");
}

TEST_P(RequestTest, InOutSequenceAboveTheSentMaximumIsRefused) {
  peer.on("io", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    CdrWriter& w = r.normal();
    w.putULong(2);  // maximum (protocol 2) or length (protocol 1)
    w.putULong(3);  // length (protocol 2) or the two octets read (protocol 1)
    w.putOctets("abc", 3);
  });
  Octet mine[4] = {'q', 'q', 'q', 'q'};
  _IDL_SEQUENCE_octet seq(4, 1, mine, 0);
  Environment env;
  {
    Request req(target, "io", env);
    req.invoke(Flags(0), env);
    seq.decodeInOutOp(req);
    req.checkEnv(env);
  }
  if (GetParam() == 1) {
    EXPECT_FALSE(env);
    EXPECT_EQ(seq.length(), 2u);
    EXPECT_NE(seq.buffer(), mine);  // a buffer it does not own is replaced, never written
    EXPECT_EQ(seq[0], 3);
    EXPECT_EQ(mine[0], 'q');
  } else {
    EXPECT_EQ(minorOf(env), MINOR_BOUND);
    EXPECT_EQ(seq.length(), 1u);
    EXPECT_EQ(seq.buffer(), mine);
  }
}

TEST_P(RequestTest, CallJournalRecordsTheRuntimeCallsInOrder) {
  peer.on("j", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    r.normal().putLong(1);
  });
  std::vector<std::string> journal;
  Environment caller;
  IT_callJournal = &journal;
  {
    EnvExcRaiser raiser;
    Environment& env = raiser.registerEnv(&caller);
    if (!env) {
      Request req(target, "j", env, 1, 0);
      req.isException(env);
      req << Long(3);
      req.invoke(Flags(0), env);
      SystemException::_narrow(env.exception());
      req.isException(env);
      req.targetProtocol();
      Long v;
      req >> v;
      req.checkEnv(env);
    }
  }
  IT_callJournal = nullptr;
  const std::vector<std::string> expect = {
      "EnvExcRaiser", "registerEnv", "Environment::operator int", "Request", "isException",
      "operator<<", "invoke", "Environment::exception", "SystemException::_narrow",
      "isException", "targetProtocol", "operator>>", "checkEnv", "~Request", "~EnvExcRaiser"};
  EXPECT_EQ(journal, expect);
}

INSTANTIATE_TEST_SUITE_P(Protocols, RequestTest, ::testing::Values(1u, 2u));

}  // namespace
