// Shared pieces of the service wire tests: a loopback peer per test under the
// protocol of the test's parameter, the byte helpers the expected bodies are
// written with, and the runtime's call journal.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "NlsString.hh"
#include "orb/transport/loopback.h"
#include "tests/support/wire.h"

namespace services {

using Call = CORBA::LoopbackPeer::Call;
using Reply = CORBA::LoopbackPeer::Reply;
using Handler = CORBA::LoopbackPeer::Handler;

inline const char* const kHost = "services.server";

using qortest::Bytes;
using qortest::encode;
using qortest::nls;
using qortest::octets;
using qortest::putOctetSeq;
using qortest::text;

inline void expectSystemException(const CORBA::Environment& env, const char* id) {
  ASSERT_TRUE(env) << "no exception, expected " << id;
  EXPECT_STREQ(env.exception_id(), id);
}

// The runtime calls whose order a stub fixes, from "Request" to "~Request".
// targetProtocol is left out: the sequence codecs ask for it as well.
class CallJournal {
 public:
  CallJournal() { CORBA::IT_callJournal = &m_entries; }
  ~CallJournal() { CORBA::IT_callJournal = nullptr; }
  CallJournal(const CallJournal&) = delete;
  CallJournal& operator=(const CallJournal&) = delete;
  std::string requestSteps() const {
    static const std::set<std::string> watched = {"isException", "invoke", "operation", "target",
                                                  "reset",       "exceptionKind", "checkEnv"};
    std::string out;
    bool inRequest = false;
    for (const auto& e : m_entries) {
      if (e == "Request") inRequest = true;
      else if (e == "~Request") inRequest = false;
      else if (inRequest && watched.count(e)) out += (out.empty() ? "" : " ") + e;
    }
    return out;
  }

 private:
  std::vector<std::string> m_entries;
};

// One peer per test, answering under protocol 1 or 2.
class ServiceTest : public ::testing::TestWithParam<CORBA::ULong> {
 protected:
  ServiceTest() : peer(kHost, GetParam()) {}
  ~ServiceTest() override { env.exception_free(); }
  CORBA::ULong protocol() const { return GetParam(); }
  bool p1() const { return GetParam() == 1; }
  void seqHeader(CORBA::CdrWriter& w, CORBA::ULong length, CORBA::ULong maximum) const {
    qortest::seqHeader(w, length, maximum, protocol());
  }
  void nlsOut(CORBA::CdrWriter& w, const std::string& s) const { putOctetSeq(w, s, protocol()); }
  // Writes `first` then `second` under protocol 1, the other way round otherwise:
  // result and outs of a normal reply.
  void inProtocolOrder(CORBA::CdrWriter& w, const std::function<void(CORBA::CdrWriter&)>& result,
                       const std::function<void(CORBA::CdrWriter&)>& outs) const {
    if (p1()) {
      result(w);
      outs(w);
    } else {
      outs(w);
      result(w);
    }
  }
  void answer(const std::string& op, const std::function<void(CORBA::CdrWriter&)>& body) {
    peer.on(op, [body](const Call&, CORBA::CdrReader&, Reply& r) { body(r.normal()); });
  }
  void writeRef(CORBA::CdrWriter& w, const char* interfaceName, const char* key) const {
    CORBA::ObjectReferenceImpl ref = peer.reference(interfaceName, key);
    CORBA::IT_writeObjRef(w, &ref);
  }
  const Call& last() const { return peer.calls().back(); }

  CORBA::LoopbackPeer peer;
  CORBA::Environment env;
};

inline std::string protocolName(const ::testing::TestParamInfo<CORBA::ULong>& info) {
  return "protocol" + std::to_string(info.param);
}

}  // namespace services

#define SERVICES_INSTANTIATE(Fixture) \
  INSTANTIATE_TEST_SUITE_P(Protocols, Fixture, ::testing::Values(1u, 2u), services::protocolName)
