// Administration services on the wire: the oneway stop and notification
// operations, database authentication, build level, environment and profiling.
#include <string>
#include <vector>

#include "QORAdminServerIDL.hh"
#include "QORAdminServicesORB.hh"
#include "QORBuildLevelORB.hh"
#include "QORDataAvailableListenerORB.hh"
#include "QORDataAvailableSourceORB.hh"
#include "QORDbAuthenticationKx2ORB.hh"
#include "QORDbAuthenticationKx2ORBFactory.hh"
#include "QORGetEnvORB.hh"
#include "QORProfilerActivationIDL.hh"
#include "services_fixture.h"

namespace {

using namespace services;

class AdminServices : public ServiceTest {};
SERVICES_INSTANTIATE(AdminServices);

// ---------------------------------------------------------------- oneway operations

struct OnewayCase {
  const char* op;
  std::function<void(CORBA::Environment&)> call;
  Bytes body;
};

class OnewayProxies {
 public:
  explicit OnewayProxies(CORBA::Environment& env)
      : admin(QORAdminServerIDL::_bind("admin-1", kHost, env)),
        services(QORAdminServicesORB::_bind("services-1", kHost, env)),
        listener(QORDataAvailableListenerORB::_bind("listener-1", kHost, env)),
        source(QORDataAvailableSourceORB::_bind("source-1", kHost, env)) {}

  // Every oneway operation with its arguments and the body they must give.
  std::vector<OnewayCase> cases(const CORBA::LoopbackPeer& peer) {
    const CORBA::ObjectReferenceImpl sourceRef = peer.reference("QORDataAvailableSourceORB", "source-1");
    const CORBA::ObjectReferenceImpl listenerRef = peer.reference("QORDataAvailableListenerORB", "listener-1");
    return {
        {"stop", [this](CORBA::Environment& e) { admin->stop(e); }, {}},
        {"stopServerManager", [this](CORBA::Environment& e) { services->stopServerManager(e); }, {}},
        {"dataAvailable",
         [this](CORBA::Environment& e) { listener->dataAvailable(source.in(), "rows:12", e); },
         encode([&](CORBA::CdrWriter& w) {
           CORBA::IT_writeObjRef(w, &sourceRef);  // the source first
           w.putString("rows:12");
         })},
        {"dataAvailable",
         [this](CORBA::Environment& e) { listener->dataAvailable(nullptr, "", e); },
         encode([](CORBA::CdrWriter& w) {
           CORBA::IT_writeObjRef(w, nullptr);
           w.putString("");
         })},
        {"addDataAvailableListener",
         [this](CORBA::Environment& e) { source->addDataAvailableListener(listener.in(), e); },
         encode([&](CORBA::CdrWriter& w) { CORBA::IT_writeObjRef(w, &listenerRef); })},
        {"addDataAvailableListener",  // not refused by the stub
         [this](CORBA::Environment& e) { source->addDataAvailableListener(nullptr, e); },
         encode([](CORBA::CdrWriter& w) { CORBA::IT_writeObjRef(w, nullptr); })},
        {"removeDataAvailableListener",
         [this](CORBA::Environment& e) { source->removeDataAvailableListener(listener.in(), e); },
         encode([&](CORBA::CdrWriter& w) { CORBA::IT_writeObjRef(w, &listenerRef); })},
    };
  }

  QORAdminServerIDL_var admin;
  QORAdminServicesORB_var services;
  QORDataAvailableListenerORB_var listener;
  QORDataAvailableSourceORB_var source;
};

TEST_P(AdminServices, OnewayOperationsSendOnceAndIgnoreTheAnswer) {
  OnewayProxies proxies(env);
  ASSERT_FALSE(env) << env.exception_id();
  peer.onAny([](const Call&, CORBA::CdrReader&, Reply& r) { r.normal().putLong(-1); });  // never read
  for (const OnewayCase& c : proxies.cases(peer)) {
    SCOPED_TRACE(c.op);
    peer.clearCalls();
    const CORBA::ULong listenerCount = proxies.listener->_refCount();
    const CORBA::ULong sourceCount = proxies.source->_refCount();
    c.call(env);
    EXPECT_FALSE(env) << env.exception_id();
    ASSERT_EQ(peer.calls().size(), 1u);
    EXPECT_EQ(last().operation, c.op);
    EXPECT_TRUE(last().oneway);
    EXPECT_EQ(last().body, c.body);
    // In references are only read.
    EXPECT_EQ(proxies.listener->_refCount(), listenerCount);
    EXPECT_EQ(proxies.source->_refCount(), sourceCount);
  }
}

TEST_P(AdminServices, OnewayRetryAndTransportFailures) {
  OnewayProxies proxies(env);
  ASSERT_FALSE(env) << env.exception_id();
  for (const OnewayCase& c : proxies.cases(peer)) {
    SCOPED_TRACE(c.op);
    // 10601 once: the request goes out again with its arguments re-encoded.
    peer.clearCalls();
    peer.failWith(c.op, "TRANSIENT", CORBA::MINOR_RETRY, 1);
    c.call(env);
    EXPECT_FALSE(env) << env.exception_id();
    ASSERT_EQ(peer.calls().size(), 2u);
    EXPECT_EQ(peer.calls()[0].body, c.body);
    EXPECT_EQ(peer.calls()[1].body, c.body);
    EXPECT_TRUE(peer.calls()[1].oneway);

    // 10601 twice: no third try, and the caller sees it.
    peer.clearCalls();
    peer.failWith(c.op, "TRANSIENT", CORBA::MINOR_RETRY, 2);
    c.call(env);
    EXPECT_EQ(peer.calls().size(), 2u);
    expectSystemException(env, "CORBA::StExcep::TRANSIENT");
    env.exception_free();

    // Any other failure of the send reaches the caller at once.
    peer.clearCalls();
    peer.failWith(c.op, "COMM_FAILURE", 2, 1);
    c.call(env);
    EXPECT_EQ(peer.calls().size(), 1u);
    expectSystemException(env, "CORBA::StExcep::COMM_FAILURE");
    env.exception_free();
  }
}

TEST_P(AdminServices, RemovingTheSameListenerTwiceSendsTwoEqualRequests) {
  OnewayProxies proxies(env);
  proxies.source->removeDataAvailableListener(proxies.listener.in(), env);
  proxies.source->removeDataAvailableListener(proxies.listener.in(), env);
  EXPECT_FALSE(env);
  ASSERT_EQ(peer.calls().size(), 2u);
  EXPECT_EQ(peer.calls()[0].body, peer.calls()[1].body);
}

// ---------------------------------------------------------------- two-way services

struct ServiceCase {
  const char* op;
  std::function<void(CORBA::CdrWriter&)> reply;
  std::function<std::string(CORBA::Environment&)> call;  // the result, printed
  Bytes body;
  std::string result;
  std::string failure;  // the result when the reply carries a system exception
};

std::string owned(char* s) {
  const std::string out = s ? s : "(null)";
  CORBA::string_free(s);
  return out;
}

TEST_P(AdminServices, ResultsBodiesAndFailureValues) {
  QORDbAuthenticationKx2ORB_var auth = QORDbAuthenticationKx2ORB::_bind("auth-1", kHost, env);
  QORBuildLevelORB_var build = QORBuildLevelORB::_bind("build-1", kHost, env);
  QORGetEnvORB_var getEnv = QORGetEnvORB::_bind("env-1", kHost, env);
  ASSERT_FALSE(env) << env.exception_id();

  const std::vector<ServiceCase> cases = {
      {"isAuthenticationRequired", [](CORBA::CdrWriter& w) { w.putOctet(1); },
       [&](CORBA::Environment& e) { return std::to_string(auth->isAuthenticationRequired(e)); }, {}, "1",
       "0"},
      {"authenticate", [](CORBA::CdrWriter& w) { w.putLong(-7); },
       [&](CORBA::Environment& e) { return std::to_string(auth->authenticate("alice", "s3cret", e)); },
       encode([](CORBA::CdrWriter& w) {
         w.putString("alice");  // first string first
         w.putString("s3cret");
       }),
       "-7", "0"},
      {"authenticate", [](CORBA::CdrWriter& w) { w.putLong(0x7fffffff); },
       [&](CORBA::Environment& e) { return std::to_string(auth->authenticate("", nullptr, e)); },
       encode([](CORBA::CdrWriter& w) {
         w.putString("");
         w.putString("");  // a null string goes out empty
       }),
       "2147483647", "0"},
      {"getServerBuildLevel", [](CORBA::CdrWriter& w) { w.putString("R28-SP4"); },
       [&](CORBA::Environment& e) { return owned(build->getServerBuildLevel(e)); }, {}, "R28-SP4",
       "(null)"},
      {"getEnvironmentVariable", [](CORBA::CdrWriter& w) { w.putString("/opt/server"); },
       [&](CORBA::Environment& e) { return owned(getEnv->getEnvironmentVariable("SERVER_HOME", e)); },
       encode([](CORBA::CdrWriter& w) { w.putString("SERVER_HOME"); }), "/opt/server", "(null)"},
      {"getEnvironmentVariable", [](CORBA::CdrWriter& w) { w.putString(""); },
       [&](CORBA::Environment& e) { return owned(getEnv->getEnvironmentVariable("UNSET", e)); },
       encode([](CORBA::CdrWriter& w) { w.putString("UNSET"); }), "", "(null)"},
  };

  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " -> " + c.result);
    answer(c.op, c.reply);
    peer.clearCalls();
    EXPECT_EQ(c.call(env), c.result);
    EXPECT_FALSE(env) << env.exception_id();
    ASSERT_EQ(peer.calls().size(), 1u);
    EXPECT_FALSE(last().oneway);
    EXPECT_EQ(last().body, c.body);

    peer.failWith(c.op, "NO_PERMISSION", 4, 1);
    EXPECT_EQ(c.call(env), c.failure);
    expectSystemException(env, "CORBA::StExcep::NO_PERMISSION");
    env.exception_free();
  }
}

TEST_P(AdminServices, AuthenticatorFactoryHandsOutWorkingReferences) {
  bool nil = false;
  peer.on("create", [&](const Call&, CORBA::CdrReader&, Reply& r) {
    if (nil)
      CORBA::IT_writeObjRef(r.normal(), nullptr);
    else
      writeRef(r.normal(), "QORDbAuthenticationKx2ORB", "auth-7");
  });
  answer("isAuthenticationRequired", [](CORBA::CdrWriter& w) { w.putOctet(0); });
  QORDbAuthenticationKx2ORBFactory_var factory =
      QORDbAuthenticationKx2ORBFactory::_bind("auth-factory", kHost, env);

  QORDbAuthenticationKx2ORB_var auth = factory->create(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(auth.in(), nullptr);
  EXPECT_TRUE(last().body.empty());
  EXPECT_EQ(auth->_refCount(), 1u);  // the caller's count
  EXPECT_EQ(auth->isAuthenticationRequired(env), 0);
  EXPECT_EQ(last().objectKey, "auth-7");
  EXPECT_EQ(last().operation, "isAuthenticationRequired");

  nil = true;
  EXPECT_EQ(factory->create(env), nullptr);
  EXPECT_FALSE(env);
}

TEST_P(AdminServices, ProfilingIsTwoWayAndDecodesNothing) {
  QORProfilerActivationIDL_var profiler = QORProfilerActivationIDL::_bind("prof-1", kHost, env);
  ASSERT_FALSE(env) << env.exception_id();
  struct Case {
    const char* op;
    void (QORProfilerActivationIDL::*call)(CORBA::Environment&);
  };
  for (const Case& c : {Case{"startProfiling", &QORProfilerActivationIDL::startProfiling},
                        Case{"stopProfiling", &QORProfilerActivationIDL::stopProfiling}}) {
    SCOPED_TRACE(c.op);
    // Whatever a normal reply carries is left unread.
    answer(c.op, [](CORBA::CdrWriter& w) { w.putOctet(9); });
    peer.clearCalls();
    std::string steps;
    {
      CallJournal journal;
      (profiler.in()->*c.call)(env);
      steps = journal.requestSteps();
    }
    EXPECT_FALSE(env) << env.exception_id();
    EXPECT_EQ(steps, "invoke exceptionKind");  // no isException on either side of invoke
    ASSERT_EQ(peer.calls().size(), 1u);
    EXPECT_EQ(last().operation, c.op);
    EXPECT_FALSE(last().oneway);
    EXPECT_TRUE(last().body.empty());

    peer.failWith(c.op, "TRANSIENT", CORBA::MINOR_RETRY, 1);
    (profiler.in()->*c.call)(env);
    EXPECT_FALSE(env) << env.exception_id();

    peer.failWith(c.op, "NO_RESOURCES", 1, 1);
    {
      CallJournal journal;
      (profiler.in()->*c.call)(env);
      steps = journal.requestSteps();
    }
    EXPECT_EQ(steps, "invoke exceptionKind checkEnv");
    expectSystemException(env, "CORBA::StExcep::NO_RESOURCES");
    env.exception_free();
  }
  EXPECT_EQ(peer.calls().size(), 4u);  // since the last clear: one call, a retried call, a failed call
}

}  // namespace
