// A test that starts its own omniORB interop server and binds our proxies
// to the objects it serves on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orb/CORBA.h"
#include "tests/interop/omni_server.h"

namespace interop {

// The minor code of the BAD_PARAM the server answers for a wrong value.
constexpr CORBA::ULong kWrongValue = 0x51510001;
// No call of these tests may wait longer than this, whatever the transport does.
constexpr CORBA::ULong kCallBoundMs = 20000;

inline std::string describe(const CORBA::Environment& env) {
  if (!env) return "no exception";
  std::string s = env.exception_id() ? env.exception_id() : "?";
  if (const CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception()))
    s += " minor " + std::to_string(se->minor()) + " completed " + std::to_string(se->completed());
  return s;
}

// env holds the system exception `name` ("TRANSIENT") with completion c
// (and minor, unless it is ~0u); it is cleared afterwards.
inline void expectSystem(CORBA::Environment& env, const std::string& name, CORBA::CompletionStatus c,
                         CORBA::ULong minor = ~0u) {
  const CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception());
  ASSERT_NE(se, nullptr) << describe(env);
  EXPECT_EQ(std::string(env.exception_id()), "CORBA::StExcep::" + name) << describe(env);
  EXPECT_EQ(se->completed(), c) << describe(env);
  if (minor != ~0u) {
    EXPECT_EQ(se->minor(), minor) << describe(env);
  }
  env.exception_free();
}

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(const std::vector<std::string>& args = {}) : server(args) {}
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    CORBA::IT_setCallTimeout(kCallBoundMs);
  }
  void TearDown() override {
    env.exception_free();
    CORBA::IT_setCallTimeout(0);
  }
  template <class X>
  X* bind(const char* key) {
    X* x = X::_bind(key, server.endpoint().c_str(), env);
    EXPECT_FALSE(env) << key << ": " << describe(env);
    EXPECT_NE(x, nullptr) << key;
    return x;
  }

  OmniServer server;
  CORBA::Environment env;
};

}  // namespace interop
