// The root interfaces on the wire, under protocols 1 and 2: QueryInterfaceORB
// through its own and an inherited stub, the global factory, and the object
// manager's reference counting (a null object is sent and still invoked).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QORBaseDispatchORB.hh"
#include "QORBaseUnknownORB.hh"
#include "QORBuildLevelORB.hh"
#include "QORFactoryIDL.hh"
#include "QORGlobalFactoryIDL.hh"
#include "QORObjectManagerORB.hh"
#include "QORStreamerFactoryIDL.hh"
#include "orb/transport/loopback.h"
#include "tests/support/wire.h"

namespace {

using qortest::Bytes;
using Call = CORBA::LoopbackPeer::Call;
using Reply = CORBA::LoopbackPeer::Reply;

const char* const kHost = "roots.server";

using qortest::encode;

class RootInterfaces : public ::testing::TestWithParam<CORBA::ULong> {
 protected:
  RootInterfaces() : peer(kHost, GetParam()) {}
  ~RootInterfaces() override { env.exception_free(); }
  bool p1() const { return GetParam() == 1; }
  void writeRef(CORBA::CdrWriter& w, const char* interfaceName, const char* key) {
    CORBA::ObjectReferenceImpl ref = peer.reference(interfaceName, key);
    CORBA::IT_writeObjRef(w, &ref);
  }
  const Bytes& lastBody() const { return peer.calls().back().body; }

  CORBA::LoopbackPeer peer;
  CORBA::Environment env;
};

INSTANTIATE_TEST_SUITE_P(Protocols, RootInterfaces, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

TEST_P(RootInterfaces, QueryInterfaceReadsStatusAndReferenceInProtocolOrder) {
  peer.on("QueryInterfaceORB", [this](const Call& c, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    if (p1()) w.putLong(5);
    writeRef(w, "QORBaseUnknownORB", (c.objectKey + "/asked").c_str());
    if (!p1()) w.putLong(5);
  });

  // Through a QORBaseDispatchORB reference narrowed to its base, and through
  // the inherited stub of the derived proxy: the same request either way.
  QORBaseDispatchORB_var dispatch = QORBaseDispatchORB::_bind("doc", kHost, env);
  QORBaseUnknownORB_var unknown = QORBaseUnknownORB::_narrow(dispatch.in(), env);
  ASSERT_NE(unknown.in(), nullptr);
  for (QORBaseUnknownORB* target : {unknown.in(), static_cast<QORBaseUnknownORB*>(dispatch.in())}) {
    QORBaseUnknownORB* out = nullptr;
    EXPECT_EQ(target->QueryInterfaceORB("VELMODocumentORB", out, env), 5);
    ASSERT_FALSE(env) << env.exception_id();
    QORBaseUnknownORB_var held(out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(peer.calls().back().operation, "QueryInterfaceORB");
    EXPECT_EQ(lastBody(), encode([](CORBA::CdrWriter& w) { w.putString("VELMODocumentORB"); }));
  }
}

TEST_P(RootInterfaces, QueryInterfaceFailuresSendNothingOrLeaveTheOutAlone) {
  QORBaseUnknownORB nullProxy;
  QORBaseUnknownORB* out = nullptr;
  EXPECT_EQ(nullProxy.QueryInterfaceORB("X", out, env), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(peer.calls().empty());
  env.exception_free();

  QORBaseUnknownORB_var unknown = QORBaseUnknownORB::_bind("doc", kHost, env);
  env = new CORBA::UNKNOWN(1);
  EXPECT_EQ(unknown->QueryInterfaceORB("X", out, env), 0);
  EXPECT_TRUE(peer.calls().empty());
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::UNKNOWN");
}

TEST_P(RootInterfaces, GlobalFactoryDeliversFactoriesAndPlainObjects) {
  peer.on("createFactory", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    writeRef(r.normal(), "QORStreamerFactoryIDL", "streamers");
  });
  peer.on("createObject", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    writeRef(r.normal(), "QORBuildLevelORB", "build");
  });
  QORGlobalFactoryIDL_var global = QORGlobalFactoryIDL::_bind("global", kHost, env);

  QORFactoryIDL_var factory = global->createFactory("streamer", "files", env);
  ASSERT_FALSE(env) << env.exception_id();
  EXPECT_EQ(lastBody(), encode([](CORBA::CdrWriter& w) {
              w.putString("streamer");
              w.putString("files");
            }));
  QORStreamerFactoryIDL_var streamers = QORStreamerFactoryIDL::_narrow(factory.in(), env);
  EXPECT_NE(streamers.in(), nullptr);

  CORBA::Object* object = global->createObject("build", "", env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(object, nullptr);
  QORBuildLevelORB_var build = QORBuildLevelORB::_narrow(object, env);
  EXPECT_NE(build.in(), nullptr);
  QORFactoryIDL_var asFactory = QORFactoryIDL::_narrow(build.in(), env);
  EXPECT_NE(asFactory.in(), nullptr);  // QORFactoryIDL is its base
  CORBA::release(object);

  peer.failWith("createFactory", "NO_RESOURCES", 1, 0);
  EXPECT_EQ(global->createFactory("streamer", "files", env), nullptr);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::NO_RESOURCES");
}

TEST_P(RootInterfaces, ObjectManagerSendsTheObjectItselfNullIncluded) {
  peer.on("remoteRefCount", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    r.normal().putLong(3);
  });
  peer.on("remoteDuplicate", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal(); });
  peer.on("remoteRelease", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal(); });
  QORObjectManagerORB_var manager = QORObjectManagerORB::_bind("om", kHost, env);
  QORFactoryIDL_var object = QORFactoryIDL::_bind("some-object", kHost, env);

  Bytes objectBytes = encode([this](CORBA::CdrWriter& w) { writeRef(w, "QORFactoryIDL", "some-object"); });
  Bytes nilBytes = encode([](CORBA::CdrWriter& w) { CORBA::IT_writeObjRef(w, nullptr); });

  EXPECT_EQ(manager->remoteRefCount(object.in(), env), 3);
  EXPECT_EQ(lastBody(), objectBytes);
  manager->remoteDuplicate(object.in(), env);
  EXPECT_EQ(lastBody(), objectBytes);
  manager->remoteRelease(object.in(), env);
  EXPECT_EQ(lastBody(), objectBytes);
  ASSERT_FALSE(env) << env.exception_id();

  manager->remoteDuplicate(nullptr, env);
  ASSERT_EQ(peer.calls().back().operation, "remoteDuplicate");
  EXPECT_EQ(lastBody(), nilBytes);
  EXPECT_EQ(manager->remoteRefCount(nullptr, env), 3);
  EXPECT_EQ(lastBody(), nilBytes);
  EXPECT_EQ(peer.calls().size(), 5u);

  // A void call hands a system exception over to the environment.
  peer.failWith("remoteRelease", "OBJECT_NOT_EXIST", 4, 1);
  manager->remoteRelease(object.in(), env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::OBJECT_NOT_EXIST");
}

}  // namespace
