// End-to-end calls through the loopback peer, under protocol 1 (result before
// outs, sequences as length + elements) and protocol 2 (outs before result,
// maximum before length): the application and its printers, the server manager
// with Reject, and file streaming.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QORAdminServerManagerIDL.hh"
#include "QORStreamerFactoryIDL.hh"
#include "QORStreamerIDL.hh"
#include "QORStreamerNlsFactoryIDL.hh"
#include "QORStreamerNlsIDL.hh"
#include "VELMOApplicationORB.hh"
#include "orb/transport/loopback.h"
#include "tests/support/wire.h"

namespace {

using qortest::Bytes;
using Call = CORBA::LoopbackPeer::Call;
using Reply = CORBA::LoopbackPeer::Reply;

const char* const kHost = "e2e.server";

using qortest::encode;
using qortest::nls;
using qortest::text;

void putNls(CORBA::CdrWriter& w, const std::string& s, CORBA::ULong protocol) {
  qortest::putOctetSeq(w, s, protocol);
}

class MainRoad : public ::testing::TestWithParam<CORBA::ULong> {
 protected:
  MainRoad() : peer(kHost, GetParam()) {}
  ~MainRoad() override { env.exception_free(); }
  CORBA::ULong protocol() const { return GetParam(); }
  bool p1() const { return GetParam() == 1; }
  // Writes the sequence header of the target's protocol.
  void seqHeader(CORBA::CdrWriter& w, CORBA::ULong length, CORBA::ULong maximum) const {
    qortest::seqHeader(w, length, maximum, protocol());
  }
  const Bytes& lastBody() const { return peer.calls().back().body; }

  CORBA::LoopbackPeer peer;
  CORBA::Environment env;
};

INSTANTIATE_TEST_SUITE_P(Protocols, MainRoad, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

// ---------------------------------------------------------------- application

TEST_P(MainRoad, EmptyPrinterListIsASequenceNeverNull) {
  peer.on("getListOfPrinters", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    seqHeader(r.normal(), 0, 9);
  });
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("app", kHost, env);
  _IDL_SEQUENCE_PrinterIDL_var list = app->getListOfPrinters(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(list.operator->(), nullptr);
  EXPECT_EQ(list->length(), 0u);
  EXPECT_EQ(list->maximum(), 0u);
  EXPECT_EQ(list->buffer(), nullptr);
  EXPECT_EQ(list->release(), 1);
}

TEST_P(MainRoad, PrinterListsCarryTheirRecords) {
  peer.on("getListOfPrinters", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    seqHeader(w, 2, 5);
    for (const char* s : {"a0", "Plotter", "ps", "", "", "pcl"}) w.putString(s);
  });
  peer.on("getListOfPrintersNls", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    seqHeader(w, 1, 1);
    putNls(w, "Tr\xc3\xa4ger", protocol());
    putNls(w, "B\xc3\xbcro", protocol());
    w.putString("pcl");
  });
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("app", kHost, env);

  _IDL_SEQUENCE_PrinterIDL_var plain = app->getListOfPrinters(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_EQ(plain->length(), 2u);
  EXPECT_EQ(plain->maximum(), 2u);  // the sender's maximum is dropped
  EXPECT_STREQ((*plain)[0].name, "a0");
  EXPECT_STREQ((*plain)[0].description, "Plotter");
  EXPECT_STREQ((*plain)[0].type, "ps");
  EXPECT_STREQ((*plain)[1].name, "");
  EXPECT_STREQ((*plain)[1].type, "pcl");

  _IDL_SEQUENCE_PrinterIDLNls_var national = app->getListOfPrintersNls(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_EQ(national->length(), 1u);
  EXPECT_EQ(text((*national)[0].name), "Tr\xc3\xa4ger");
  EXPECT_EQ(text((*national)[0].description), "B\xc3\xbcro");
  EXPECT_STREQ((*national)[0].type, "pcl");
}

TEST_P(MainRoad, FailedPrinterListIsNull) {
  peer.failWith("getListOfPrinters", "COMM_FAILURE", 3, 0);
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("app", kHost, env);
  EXPECT_EQ(app->getListOfPrinters(env), nullptr);
  ASSERT_TRUE(env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::COMM_FAILURE");
}

TEST_P(MainRoad, StatusAndOutValueFollowTheProtocolOrder) {
  peer.on("getWidth", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    if (p1()) {
      w.putLong(7);     // status
      w.putLong(1280);  // width
    } else {
      w.putLong(1280);
      w.putLong(7);
    }
  });
  peer.on("setHeight", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal().putLong(0); });
  VELMOApplicationORB_var app = VELMOApplicationORB::_bind("app", kHost, env);
  CORBA::Long width = -1;
  EXPECT_EQ(app->getWidth(width, env), 7);
  EXPECT_EQ(width, 1280);

  EXPECT_EQ(app->setHeight(-2, env), 0);
  EXPECT_EQ(lastBody(), encode([](CORBA::CdrWriter& w) { w.putLong(-2); }));

  peer.failWith("getWidth", "TRANSIENT", 1, 0);
  CORBA::Long untouched = 99;
  EXPECT_EQ(app->getWidth(untouched, env), 0);
  EXPECT_EQ(untouched, 99);
}

// ---------------------------------------------------------------- server manager

TEST_P(MainRoad, GetCredentialReadsShortAndStringInProtocolOrder) {
  peer.on("getCredential", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    if (p1()) {
      w.putShort(3);
      w.putString("token-1");
    } else {
      w.putString("token-1");
      w.putShort(3);
    }
  });
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);
  char* credential = nullptr;
  EXPECT_EQ(manager->getCredential("alice", credential, env), 3);
  ASSERT_FALSE(env) << env.exception_id();
  EXPECT_STREQ(credential, "token-1");
  EXPECT_EQ(lastBody(), encode([](CORBA::CdrWriter& w) { w.putString("alice"); }));
  CORBA::string_free(credential);

  peer.failWith("getCredential", "NO_PERMISSION", 0, 0);
  char sentinel[] = "kept";
  char* kept = sentinel;
  EXPECT_EQ(manager->getCredential("alice", kept, env), 0);
  EXPECT_EQ(kept, sentinel);
}

TEST_P(MainRoad, StartServerWithInfosSendsArgLineCookiesAndContext) {
  peer.on("startServerWithInfos", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.normal().putString("srv-9");
  });
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);

  QORAdminServerManagerIDL::_IDL_SEQUENCE_NlsString args(4);  // maximum 4, length 2
  args.length(2);
  args[0] = nls("-v");
  args[1] = nls("x");
  QORAdminServerManagerIDL::_IDL_SEQUENCE_QORAdminServerManagerIDL_Cookie cookies;
  cookies.length(1);
  cookies[0].name = nls("k");
  cookies[0].value = nls("v");
  QORAdminServerManagerIDL::EnvContext context;
  context.envName = nls("prod");
  context.envDir = nls("/env");

  CORBA::String_mgr result;
  result = manager->startServerWithInfos("alice", "viewer", args, cookies, context, env);
  ASSERT_FALSE(env) << env.exception_id();
  EXPECT_STREQ(result, "srv-9");

  const CORBA::ULong p = protocol();
  Bytes expected = encode([&](CORBA::CdrWriter& w) {
    w.putString("alice");
    w.putString("viewer");
    if (p != 1) w.putULong(4);  // ArgLine's maximum
    w.putULong(2);
    putNls(w, "-v", p);
    putNls(w, "x", p);
    if (p != 1) w.putULong(1);  // CookieList's maximum
    w.putULong(1);
    putNls(w, "k", p);
    putNls(w, "v", p);
    putNls(w, "prod", p);
    putNls(w, "/env", p);
  });
  EXPECT_EQ(lastBody(), expected);
}

TEST_P(MainRoad, RejectLandsInTheCallersEnvironment) {
  peer.on("startServer", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.userException("IDL:QORAdminServerManagerIDL/Reject:1.0").putString("no licence");
  });
  peer.on("isServerRunnable", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.userException("IDL:QORAdminServerManagerIDL/Reject:1.0").putString("busy");
  });
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);

  EXPECT_EQ(manager->startServer("alice", "viewer", env), nullptr);
  ASSERT_TRUE(env);
  QORAdminServerManagerIDL::Reject* reject = QORAdminServerManagerIDL::Reject::_narrow(env.exception());
  ASSERT_NE(reject, nullptr);
  EXPECT_STREQ(reject->reason, "no licence");
  env.exception_free();

  EXPECT_EQ(manager->isServerRunnable("alice", "viewer", env), 0);
  reject = QORAdminServerManagerIDL::Reject::_narrow(env.exception());
  ASSERT_NE(reject, nullptr);
  EXPECT_STREQ(reject->reason, "busy");
}

TEST_P(MainRoad, RejectWithoutItsReasonIsAMarshalNotAReject) {
  for (const Bytes& body : {Bytes{}, Bytes{9, 0, 0, 0, 'b', 'u'}}) {
    peer.on("startServer", [&body](const Call&, CORBA::CdrReader&, Reply& r) {
      r.userException("IDL:QORAdminServerManagerIDL/Reject:1.0").putOctets(body.data(), body.size());
    });
    QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);
    EXPECT_EQ(manager->startServer("alice", "viewer", env), nullptr);
    EXPECT_EQ(QORAdminServerManagerIDL::Reject::_narrow(env.exception()), nullptr);
    EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
    env.exception_free();
  }
}

TEST_P(MainRoad, ForeignUserExceptionsStayAsTheRuntimeSetThem) {
  peer.on("startServer", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.userException("IDL:Elsewhere/Oops:1.0").putString("x");
  });
  peer.on("isUserInUserList", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.userException("IDL:QORAdminServerManagerIDL/Reject:1.0").putString("x");
  });
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);

  EXPECT_EQ(manager->startServer("alice", "viewer", env), nullptr);
  ASSERT_TRUE(env);
  EXPECT_STREQ(env.exception_id(), "Elsewhere::Oops");
  EXPECT_EQ(QORAdminServerManagerIDL::Reject::_narrow(env.exception()), nullptr);
  env.exception_free();

  // An operation that declares no Reject leaves even a Reject-looking
  // exception as the runtime stored it: a plain user exception.
  EXPECT_EQ(manager->isUserInUserList("alice", "host", env), 0);
  ASSERT_TRUE(env);
  EXPECT_NE(CORBA::UserException::_narrow(env.exception()), nullptr);
  EXPECT_EQ(QORAdminServerManagerIDL::Reject::_narrow(env.exception()), nullptr);
}

TEST(Reject, NarrowsOnlyRealRejects) {
  CORBA::UserException impostor("QORAdminServerManagerIDL::Reject");
  EXPECT_EQ(QORAdminServerManagerIDL::Reject::_narrow(&impostor), nullptr);
  CORBA::BAD_PARAM system;
  EXPECT_EQ(QORAdminServerManagerIDL::Reject::_narrow(&system), nullptr);
  EXPECT_EQ(QORAdminServerManagerIDL::Reject::_narrow(nullptr), nullptr);

  QORAdminServerManagerIDL::Reject reject("why");
  EXPECT_EQ(QORAdminServerManagerIDL::Reject::_narrow(&reject), &reject);
  reject = reject;
  EXPECT_STREQ(reject.reason, "why");

  QORAdminServerManagerIDL::Reject empty;
  CORBA::Exception* copy = empty.copy();
  ASSERT_NE(QORAdminServerManagerIDL::Reject::_narrow(copy), nullptr);
  EXPECT_EQ(static_cast<const char*>(QORAdminServerManagerIDL::Reject::_narrow(copy)->reason), nullptr);
  delete copy;

  try {
    reject._throwit();
    FAIL() << "_throwit returned";
  } catch (CORBA::UserException& caught) {
    auto* thrown = dynamic_cast<QORAdminServerManagerIDL::Reject*>(&caught);
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(thrown->reason, "why");
  }
}

TEST_P(MainRoad, InterruptServerNormalReplyLeavesTheEnvironmentAlone) {
  peer.on("interruptServer", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal(); });
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);
  manager->interruptServer("alice", "srv-9", env);
  EXPECT_FALSE(env);
  EXPECT_EQ(peer.calls().back().operation, "interruptServer");
  EXPECT_FALSE(peer.calls().back().oneway);

  peer.on("interruptServer", [](const Call&, CORBA::CdrReader&, Reply& r) {
    r.userException("IDL:QORAdminServerManagerIDL/Reject:1.0").putString("not yours");
  });
  manager->interruptServer("alice", "srv-9", env);
  ASSERT_NE(QORAdminServerManagerIDL::Reject::_narrow(env.exception()), nullptr);
}

TEST_P(MainRoad, StopServerIsOneway) {
  bool answered = false;
  peer.on("stopServer", [&answered](const Call&, CORBA::CdrReader&, Reply& r) {
    answered = true;
    r.normal().putLong(123);  // dropped: nobody waits for it
  });
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);
  manager->stopServer("alice", "srv-9", env);
  EXPECT_FALSE(env);
  EXPECT_TRUE(answered);
  ASSERT_EQ(peer.calls().size(), 1u);
  EXPECT_TRUE(peer.calls()[0].oneway);
  EXPECT_EQ(lastBody(), encode([](CORBA::CdrWriter& w) {
              w.putString("alice");
              w.putString("srv-9");
            }));
}

TEST_P(MainRoad, SystemInfoWithEmptyAndFullCpuLists) {
  std::vector<CORBA::Long> cpus;
  peer.on("getSystemInfo", [this, &cpus](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    w.putLong(12);
    w.putLong(4096);
    seqHeader(w, static_cast<CORBA::ULong>(cpus.size()), static_cast<CORBA::ULong>(cpus.size()) + 3);
    w.putLongs(cpus.data(), static_cast<CORBA::ULong>(cpus.size()));
  });
  QORAdminServerManagerIDL_var manager = QORAdminServerManagerIDL::_bind("sm", kHost, env);

  SystemInfoIDL_var empty = manager->getSystemInfo(env);
  ASSERT_FALSE(env) << env.exception_id();
  EXPECT_EQ(empty->userNumber, 12);
  EXPECT_EQ(empty->availableMemory, 4096);
  EXPECT_EQ(empty->cpuPowerList.length(), 0u);
  EXPECT_EQ(empty->cpuPowerList.maximum(), 0u);
  EXPECT_EQ(empty->cpuPowerList.buffer(), nullptr);

  cpus = {2400, 3100, -1};
  SystemInfoIDL_var full = manager->getSystemInfo(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_EQ(full->cpuPowerList.length(), 3u);
  EXPECT_EQ(full->cpuPowerList.maximum(), 3u);
  EXPECT_EQ(full->cpuPowerList[0], 2400);
  EXPECT_EQ(full->cpuPowerList[2], -1);
}

// ---------------------------------------------------------------- streaming

TEST_P(MainRoad, CreateStoresTheOutcomeAndReferenceInProtocolOrder) {
  struct Case {
    CORBA::ULong outcome;
    CORBA::Octet flag;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 1}, Case{7, 0xFF}}) {
    SCOPED_TRACE(c.outcome);
    peer.on("create", [this, c](const Call&, CORBA::CdrReader&, Reply& r) {
      CORBA::CdrWriter& w = r.normal();
      CORBA::ObjectReferenceImpl ref = peer.reference("QORStreamerIDL", "file-1");
      if (p1()) {
        CORBA::IT_writeObjRef(w, &ref);
        w.putULong(c.outcome);
      } else {
        w.putULong(c.outcome);
        CORBA::IT_writeObjRef(w, &ref);
      }
    });
    QORStreamerFactoryIDL_var factory = QORStreamerFactoryIDL::_bind("streamers", kHost, env);
    StreamError outcome = StreamError::AccessError;
    QORStreamerIDL_var streamer = factory->create("/data/a.txt", c.flag, outcome, env);
    ASSERT_FALSE(env) << env.exception_id();
    ASSERT_NE(streamer.in(), nullptr);
    EXPECT_EQ(static_cast<CORBA::ULong>(outcome), c.outcome);
    EXPECT_EQ(lastBody(), encode([&](CORBA::CdrWriter& w) {
                w.putString("/data/a.txt");
                w.putOctet(c.flag);  // passed on unchanged
              }));
  }
}

// A reply whose reference is cut short shows when the outcome was stored:
// before the reference under protocol 2, never under protocol 1 (the failed
// reference stops the decoding before the outcome is read).
TEST_P(MainRoad, CreateStoresTheOutcomeBeforeOrAfterTheReference) {
  peer.on("create", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    if (!p1()) w.putULong(2);
    w.putULong(40);  // an IOR type id announced longer than what follows
    w.putOctets("IDL:", 4);
  });
  QORStreamerFactoryIDL_var factory = QORStreamerFactoryIDL::_bind("streamers", kHost, env);
  StreamError outcome = StreamError::AccessError;
  EXPECT_EQ(factory->create("/data/a.txt", 0, outcome, env), nullptr);
  ASSERT_TRUE(env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
  EXPECT_EQ(outcome, p1() ? StreamError::AccessError : StreamError::FileInvalid);
}

TEST_P(MainRoad, FailedCreateLeavesTheOutcomeAlone) {
  peer.failWith("create", "NO_RESOURCES", 1, 0);
  QORStreamerFactoryIDL_var factory = QORStreamerFactoryIDL::_bind("streamers", kHost, env);
  StreamError outcome = StreamError::FileInvalid;
  EXPECT_EQ(factory->create("/data/a.txt", 0, outcome, env), nullptr);
  EXPECT_EQ(outcome, StreamError::FileInvalid);
  EXPECT_TRUE(env);
}

TEST_P(MainRoad, NationalLanguageCreateSendsTheNameAsOctets) {
  peer.on("create", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    CORBA::ObjectReferenceImpl ref = peer.reference("QORStreamerNlsIDL", "file-2");
    if (!p1()) w.putULong(1);
    CORBA::IT_writeObjRef(w, &ref);
    if (p1()) w.putULong(1);
  });
  QORStreamerNlsFactoryIDL_var factory = QORStreamerNlsFactoryIDL::_bind("nls-streamers", kHost, env);
  StreamNlsError outcome = StreamNlsError::CreateOK;
  QORStreamerNlsIDL_var streamer = factory->create(nls("r\xc3\xa9sum\xc3\xa9.txt"), 1, outcome, env);
  ASSERT_FALSE(env) << env.exception_id();
  EXPECT_NE(streamer.in(), nullptr);
  EXPECT_EQ(outcome, StreamNlsError::AccessError);
  const CORBA::ULong p = protocol();
  EXPECT_EQ(lastBody(), encode([&](CORBA::CdrWriter& w) {
              putNls(w, "r\xc3\xa9sum\xc3\xa9.txt", p);
              w.putOctet(1);
            }));
}

TEST_P(MainRoad, PacketsAndAsciiMode) {
  std::string packet;
  peer.on("getNextPacket", [this, &packet](const Call&, CORBA::CdrReader&, Reply& r) {
    CORBA::CdrWriter& w = r.normal();
    seqHeader(w, static_cast<CORBA::ULong>(packet.size()), static_cast<CORBA::ULong>(packet.size()));
    w.putOctets(packet.data(), packet.size());
  });
  peer.on("setAsciiMode", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal(); });
  peer.on("getAsciiMode", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal().putULong(2); });
  QORStreamerIDL_var streamer = QORStreamerIDL::_bind("file-1", kHost, env);

  CORBA::_IDL_SEQUENCE_octet* empty = streamer->getNextPacket(env);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length(), 0u);
  delete empty;

  packet = "hello";
  CORBA::_IDL_SEQUENCE_octet* full = streamer->getNextPacket(env);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(full->buffer()), full->length()), "hello");
  delete full;

  streamer->setAsciiMode(ASCII_MAC, env);
  EXPECT_EQ(lastBody(), encode([](CORBA::CdrWriter& w) { w.putULong(3); }));
  EXPECT_EQ(streamer->getAsciiMode(env), ASCII_UNIX);
  ASSERT_FALSE(env) << env.exception_id();

  peer.failWith("getNextPacket", "COMM_FAILURE", 2, 0);
  EXPECT_EQ(streamer->getNextPacket(env), nullptr);
  EXPECT_TRUE(env);
}

TEST(StreamEnumerations, KeepTheirOwnScopes) {
  EXPECT_EQ(static_cast<CORBA::ULong>(StreamError::FileInvalid), 2u);
  EXPECT_EQ(static_cast<CORBA::ULong>(StreamNlsError::FileInvalid), 2u);
  EXPECT_EQ(sizeof(StreamError), 4u);
  // A value from the wire outside the enumerators is kept as sent.
  StreamError odd = static_cast<StreamError>(7u);
  EXPECT_EQ(static_cast<CORBA::ULong>(odd), 7u);
}

}  // namespace
