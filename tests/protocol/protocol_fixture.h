// Two loopback peers (protocol 1 and 2) with a TBase proxy bound to each, and
// the test interfaces' factories registered while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orb/transport/loopback.h"
#include "test_iface.h"

inline void expectSystemException(CORBA::Environment& env, const char* id, CORBA::ULong minor) {
  ASSERT_TRUE(env) << "no exception, expected " << id;
  EXPECT_STREQ(env.exception_id(), id);
  const CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->minor(), minor);
}

class ProtocolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CORBA::Environment env;
    m_p1 = TBase::_bind("obj-1", "peer-p1", env);
    m_p2 = TBase::_bind("obj-2", "peer-p2", env);
    ASSERT_FALSE(env) << env.exception_id();
    ASSERT_NE(m_p1, nullptr);
    ASSERT_NE(m_p2, nullptr);
  }
  void TearDown() override {
    CORBA::release(m_p1);
    CORBA::release(m_p2);
  }

  CORBA::LoopbackPeer& peer(CORBA::ULong proto) { return proto == 1 ? m_peer1 : m_peer2; }
  TBase& proxy(CORBA::ULong proto) { return proto == 1 ? *m_p1 : *m_p2; }

  TestFactories m_factories;
  CORBA::LoopbackPeer m_peer1{"peer-p1", 1};
  CORBA::LoopbackPeer m_peer2{"peer-p2", 2};
  TBase* m_p1 = nullptr;
  TBase* m_p2 = nullptr;
};
