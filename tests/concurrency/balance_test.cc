// A long run of calls returning references, record sequences, strings and
// anys, each released by its holder: live heap blocks and reference counts
// end where they started. QOR_BALANCE_CALLS sets the number of calls (CI runs
// a short one; `make fuzz` the full million).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "peer_script.h"
#include "tests/support/alloc_counter.h"

namespace {

long callsToMake() {
  const char* env = std::getenv("QOR_BALANCE_CALLS");
  const long n = env ? std::atol(env) : 0;
  return n > 0 ? n : 20000;
}

class Balance : public ::testing::TestWithParam<CORBA::ULong> {
 protected:
  Balance() : host("balance.p" + std::to_string(GetParam())), peer(host, GetParam()) {
    peer.record(false);
    qortest::scriptPeer(peer, GetParam());
  }
  std::string host;
  CORBA::LoopbackPeer peer;
};

INSTANTIATE_TEST_SUITE_P(Protocols, Balance, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

TEST_P(Balance, EverythingDeliveredIsGivenBack) {
  CORBA::Environment env;
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("app", host.c_str(), env);
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", host.c_str(), env);
  VELMOViewpoint2DORB_var view = VELMOViewpoint2DORB::_bind("vp", host.c_str(), env);
  ASSERT_FALSE(env);
  long failures = 0;
  auto call = [&](long i) {
    switch (i % 4) {
      case 0: {
        VELMODocumentsORB_var docs;
        if (app->getDocuments(docs.out(), env) != 0 || !docs.in()) ++failures;
        break;
      }
      case 1: {
        _IDL_SEQUENCE_ClientIDL_var clients = manager->getListOfServersPerClient(env);
        if (clients->length() != 2) ++failures;
        break;
      }
      case 2:
        CORBA::string_free(manager->startServer("u", "viewer", env));
        break;
      default: {
        QORSafeArrayORB_var origin;
        if (view->getOrigin(origin.out(), env) != 0 || origin->valeur.length() != 2) ++failures;
        CORBA::any copy(origin->valeur[1]);
      }
    }
    if (env) {
      ++failures;
      env.exception_free();
    }
  };
  for (long i = 0; i < 8; ++i) call(i);  // first-use caches of the runtime and the peer
  const long liveBefore = qortest::AllocCounter::live();
  const long calls = callsToMake();
  for (long i = 0; i < calls; ++i) call(i);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(qortest::AllocCounter::live(), liveBefore) << "after " << calls << " calls";
  EXPECT_EQ(app->_refCount(), 1u);
  EXPECT_EQ(manager->_refCount(), 1u);
  EXPECT_EQ(view->_refCount(), 1u);
}

}  // namespace
