// Sixteen threads calling through shared and their own proxies at once:
// binding, narrowing, duplicating and releasing references, and anys going
// both ways. Built with ThreadSanitizer in the check (build-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "peer_script.h"
#include "tests/support/threads.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 150;

class Threads : public ::testing::TestWithParam<CORBA::ULong> {
 protected:
  Threads() : host("threads.p" + std::to_string(GetParam())), peer(host, GetParam()) {
    peer.record(false);
    qortest::scriptPeer(peer, GetParam());
  }

  template <class Body>
  int onAllThreads(Body body) {
    return qortest::onAllThreads(kThreads, body);
  }

  // One round of calls on app and manager; answers the failures seen.
  static int round(VELMOApplicationORB* app, QORAdminServerManagerIDL* manager, VELMOViewpoint2DORB* view) {
    int failures = 0;
    CORBA::Environment env;
    VELMODocumentsORB* docs = nullptr;
    if (app->getDocuments(docs, env) != 0 || env || !docs) return 1;
    VELMODocumentsORB_var held(docs);
    // Up to the base and back down, with counts taken and given back.
    CORBA::Object* asObject = docs;
    VELMODocumentsORB_var narrowed = VELMODocumentsORB::_narrow(asObject, env);
    if (!narrowed.in() || env) ++failures;
    VELMODocumentsORB_var dup = VELMODocumentsORB::_duplicate(docs, env);
    if (docs->_refCount() < 2) ++failures;

    _IDL_SEQUENCE_ClientIDL_var clients = manager->getListOfServersPerClient(env);
    if (env || clients->length() != 2 || clients[1].servers[0].pid != 7) ++failures;

    char* started = manager->startServer("u", "viewer", env);
    if (env || std::string(started ? started : "") != "srv-1") ++failures;
    CORBA::string_free(started);

    QORSafeArrayORB* origin = nullptr;
    if (view->getOrigin(origin, env) != 0 || env) ++failures;
    QORSafeArrayORB_var originHeld(origin);
    CORBA::Double d = 0;
    const char* s = nullptr;
    if (!origin || origin->valeur.length() != 2 || !(origin->valeur[0] >>= d) || d != 1.5 ||
        !(origin->valeur[1] >>= s) || std::string(s) != "in an any")
      ++failures;
    // The any back out: copied, held in another any, sent as an in argument.
    CORBA::any copy(origin->valeur[1]);
    CORBA::any outer;
    outer <<= *origin;
    QORSafeArrayORB* inner = nullptr;
    if (!(outer >>= inner) || inner->valeur.length() != 2) ++failures;
    if (view->setOrigin(*origin, env), env) env.exception_free();  // the peer has no handler
    return failures;
  }

  std::string host;
  CORBA::LoopbackPeer peer;
};

INSTANTIATE_TEST_SUITE_P(Protocols, Threads, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

TEST_P(Threads, SharedProxiesServeEveryThread) {
  CORBA::Environment env;
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("app", host.c_str(), env);
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", host.c_str(), env);
  VELMOViewpoint2DORB_var view = VELMOViewpoint2DORB::_bind("vp", host.c_str(), env);
  ASSERT_FALSE(env);
  const int failures = onAllThreads([&](int) {
    int f = 0;
    for (int i = 0; i < kRounds; ++i) {
      // Each thread also takes and gives back counts on the shared proxies.
      VELMOApplicationORB_var mine = VELMOApplicationORB::_duplicate(app.in());
      f += round(mine.in(), manager.in(), view.in());
    }
    return f;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(app->_refCount(), 1u);
  EXPECT_EQ(manager->_refCount(), 1u);
}

TEST_P(Threads, EachThreadBindsAndNarrowsItsOwn) {
  const int failures = onAllThreads([&](int t) {
    int f = 0;
    for (int i = 0; i < kRounds; ++i) {
      CORBA::Environment env;
      const std::string marker = "app-" + std::to_string(t);
      VELMOApplicationORB_var app = VELMOApplicationORB::_bind(marker.c_str(), host.c_str(), env);
      CORBA::Object* base = VELMOApplicationORB::_duplicate(app.in());
      VELMOApplicationORB_var again = VELMOApplicationORB::_narrow(base, env);
      CORBA::release(base);
      QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", host.c_str(), env);
      VELMOViewpoint2DORB_var view = VELMOViewpoint2DORB::_bind("vp", host.c_str(), env);
      if (env || !again.in()) return f + 1;
      f += round(again.in(), manager.in(), view.in());
    }
    return f;
  });
  EXPECT_EQ(failures, 0);
}

}  // namespace
