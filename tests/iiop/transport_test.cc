// The GIOP transport against a scripted server: what goes out, every kind of
// reply, and how each failure ends.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "fake_server.h"
#include "tcp_fixture.h"
#include "orb/transport/iiop/iiop.h"
#include "orb/transport/loopback.h"
#include "tests/protocol/test_iface.h"

namespace qortest {
namespace {

TEST_F(TcpTest, CallsReachTheObjectOfTheMarkersKeyAndReuseTheirConnection) {
  SeenRequests recorded;
  FakeServer server(recorded.answerScale());
  const std::vector<GiopRequest>& seen = recorded.requests;  // read once the calls are done
  TBase* p = bind(server, "app\x01key");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scale(*p).id, "");
  ASSERT_EQ(seen.size(), 3u);
  for (const GiopRequest& r : seen) {
    EXPECT_EQ(r.key, "app\x01key");
    EXPECT_EQ(r.operation, "scale");
    EXPECT_TRUE(r.responseExpected);
    EXPECT_EQ(r.body.size(), 16u);  // long, pad, double
  }
  EXPECT_NE(seen[0].id, seen[1].id);
  EXPECT_EQ(server.connections(), 1);
  CORBA::release(p);
}

// Host texts as _bind reads them: the spaces, tabs and line ends around a text
// are no part of it. One that names no endpoint and no peer fails its calls at
// once, saying what is missing.
TEST_F(TcpTest, EndpointTextsOfBind) {
  const char* const noPeer =
      "CORBA::StExcep::COMM_FAILURE, minor 10 (no host:port, and no peer for the host), "
      "COMPLETED_NO";
  const char* const bad = "CORBA::StExcep::INV_OBJREF, minor 25 (bad endpoint), COMPLETED_NO";
  struct Case {
    const char* host;  // null: the default host
    const char* wantHost;
    CORBA::UShort wantPort;
    const char* described;  // how a call fails; null for an endpoint (not called)
  } cases[] = {
      {"127.0.0.1:2809", "127.0.0.1", 2809, nullptr},
      {"localhost:65535", "localhost", 65535, nullptr},
      {"[::1]:7000", "::1", 7000, nullptr},
      {" 127.0.0.1:2809", "127.0.0.1", 2809, nullptr},
      {"127.0.0.1:2809\n", "127.0.0.1", 2809, nullptr},
      {"\t127.0.0.1:2809 \r\n", "127.0.0.1", 2809, nullptr},
      {"  [::1]:7000\t", "::1", 7000, nullptr},
      {"server-host", "server-host", 0, noPeer},  // no port: a peer's name
      {" server-host\n", "server-host", 0, noPeer},
      {"127.0.0.1", "127.0.0.1", 0, noPeer},
      {"", "", 0, noPeer},
      {" \t\r\n", "", 0, noPeer},
      {nullptr, "", 0, noPeer},
      {"h:0", "h:0", 0, bad},
      {"h:99999", "h:99999", 0, bad},
      {"::1:80", "::1:80", 0, bad},  // an IPv6 address needs its brackets
      {"\th:0 ", "h:0", 0, bad},
      {"127.0.0.1: 2809", "127.0.0.1: 2809", 0, bad},  // only the text's ends are trimmed
  };
  for (const Case& c : cases) {
    const std::string shown = c.host ? "\"" + std::string(c.host) + "\"" : "the default host";
    CORBA::Environment env;
    TBase* p = TBase::_bind("k", c.host, env);
    ASSERT_NE(p, nullptr) << shown;
    EXPECT_EQ(p->_pptr()->_reference().host, c.wantHost) << shown;
    EXPECT_EQ(p->_pptr()->_reference().port, c.wantPort) << shown;
    if (c.described) {
      CORBA::Long out = 0;
      CORBA::Boolean flag = 0;
      p->scale(20, 1.5, out, flag, env);
      EXPECT_EQ(CORBA::IT_describe(env), c.described) << shown;
    }
    CORBA::release(p);
  }
}

TEST_F(TcpTest, HostNamesAreResolvedAndLoopbackPeersKeepTheirNames) {
  FakeServer server(answerScale);
  CORBA::Environment env;
  const std::string byName = "localhost:" + std::to_string(server.port());
  TBase* p = TBase::_bind("k", byName.c_str(), env);
  EXPECT_EQ(scale(*p).id, "");
  CORBA::release(p);
  // Pasted with a space before it and its line end, the text reaches the same server.
  const std::string pasted = " " + server.endpoint() + "\n";
  p = TBase::_bind("k", pasted.c_str(), env);
  EXPECT_EQ(scale(*p).id, "");
  CORBA::release(p);

  // A peer registered under a text that looks like an endpoint keeps it.
  CORBA::LoopbackPeer peer(server.endpoint(), 1);
  peer.on("scale", [](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                      CORBA::LoopbackPeer::Reply& reply) {
    CORBA::CdrWriter& w = reply.normal();
    w.putShort(21);
    w.putLong(40);
    w.putOctet(1);
  });
  TBase* q = TBase::_bind("k", server.endpoint().c_str(), env);
  EXPECT_EQ(scale(*q).id, "");
  EXPECT_EQ(peer.deliveries(), 1u);
  EXPECT_EQ(server.requests(), 2);
  CORBA::release(q);
}

TEST_F(TcpTest, RepliesOfEveryNormalShape) {
  struct Case {
    const char* name;
    std::function<void(FakeConnection&, const GiopRequest&)> answer;
  } cases[] = {
      {"unknown service contexts are skipped",
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         out.putShort(21);
         out.putLong(40);
         out.putOctet(1);
         c.write(qortest::replyMessage(r.id, 0, out, 3));
       }},
      {"big-endian reply",
       [](FakeConnection& c, const GiopRequest& r) {
         std::vector<CORBA::Octet> b = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // id, status, contexts
         for (int i = 0; i < 4; ++i) b[i] = static_cast<CORBA::Octet>(r.id >> (24 - 8 * i));
         b.insert(b.end(), {0, 21, 0, 0, 0, 0, 0, 40, 1});
         c.write(qortest::message(1, b, 1, 2, 0));
       }},
      {"reply in fragments",
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         out.putShort(21);
         out.putLong(40);
         out.putOctet(1);
         for (int i = 0; i < 40; ++i) out.putOctet(0);  // trailing bytes the stub ignores
         c.write(qortest::fragmentedReply(r.id, out, 8, r.id));
       }},
      {"reply written a byte at a time",
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         out.putShort(21);
         out.putLong(40);
         out.putOctet(1);
         for (CORBA::Octet b : qortest::replyMessage(r.id, 0, out)) c.write({b});
       }},
  };
  for (const Case& k : cases) {
    FakeServer server(k.answer);
    TBase* p = bind(server);
    EXPECT_EQ(scale(*p).id, "") << k.name;
    CORBA::release(p);
  }
}

TEST_F(TcpTest, ExceptionsFromTheServerReachTheCaller) {
  FakeServer server([](FakeConnection& c, const GiopRequest& r) {
    if (r.operation == "start") {
      CORBA::CdrWriter out;
      out.putString("IDL:TBase/Oops:1.0");
      out.putString("no way");
      c.write(qortest::replyMessage(r.id, 1, out));
    } else {
      c.write(qortest::replyMessage(
          r.id, 2, qortest::systemExceptionBody("IDL:omg.org/CORBA/BAD_OPERATION:1.0", 77, 0)));
    }
  });
  TBase* p = bind(server);
  CORBA::Environment env;
  EXPECT_EQ(p->start("x", env), nullptr);
  TBase::Oops* oops = dynamic_cast<TBase::Oops*>(env.exception());
  ASSERT_NE(oops, nullptr) << env.exception_id();
  EXPECT_STREQ(oops->reason, "no way");
  env.exception_free();
  Outcome o = scale(*p);
  EXPECT_EQ(o.id, "CORBA::StExcep::BAD_OPERATION");
  EXPECT_EQ(o.minor, 77u);
  EXPECT_EQ(o.completed, CORBA::COMPLETED_YES);
  EXPECT_EQ(server.connections(), 1) << "an exception reply leaves the connection sound";
  CORBA::release(p);
}

// Only what the transport made of its own failure has a named minor code; the
// same exception sent by the server has the server's. A reply message used
// again (a retried request's is) keeps no mark of the failure before.
TEST_F(TcpTest, OnlyTheTransportsOwnFailuresHaveNamedMinorCodes) {
  std::atomic<int> requests{0};
  FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
    if (++requests % 2 == 1) {
      c.close();
      return;
    }
    c.write(qortest::replyMessage(
        r.id, 2,
        qortest::systemExceptionBody("IDL:omg.org/CORBA/COMM_FAILURE:1.0",
                                     CORBA::MINOR_CONNECTION_LOST, CORBA::COMPLETED_MAYBE)));
  });
  TBase* p = bind(server);
  for (const char* expected :
       {"CORBA::StExcep::COMM_FAILURE, minor 16 (connection lost), COMPLETED_MAYBE",
        "CORBA::StExcep::COMM_FAILURE, minor 16, COMPLETED_MAYBE"}) {
    CORBA::Environment env;
    CORBA::Long out = 0;
    CORBA::Boolean flag = 0;
    p->scale(20, 1.5, out, flag, env);
    EXPECT_EQ(CORBA::IT_describe(env), expected);
  }
  CORBA::release(p);

  CORBA::ObjectReferenceImpl ref("IDL:TBase:1.0", "127.0.0.1", server.port(), "obj");
  CORBA::Transport* t = CORBA::IT_transportFor(ref);
  ASSERT_NE(t, nullptr);
  CORBA::CdrWriter none;
  const CORBA::RequestMessage msg{&ref, "op", 2, false, 1, &none, nullptr};
  CORBA::ReplyMessage reply;
  for (bool own : {true, false}) {
    ASSERT_TRUE(t->send(msg, reply));
    EXPECT_EQ(reply.status, CORBA::ReplyMessage::Status::SYSTEM_EXCEPTION);
    EXPECT_EQ(reply.ownFailure, own);
  }
}

TEST_F(TcpTest, OnewayRequestsWaitForNothing) {
  std::atomic<int> oneways{0};
  FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
    if (r.operation == "notify") {
      EXPECT_FALSE(r.responseExpected);
      ++oneways;
      return;  // no reply
    }
    answerScale(c, r);
  });
  TBase* p = bind(server);
  CORBA::Environment env;
  p->notify(5, env);
  EXPECT_FALSE(env);
  EXPECT_EQ(scale(*p).id, "");
  EXPECT_EQ(oneways.load(), 1);
  CORBA::release(p);
}

// Each failure: what the server does, and what the caller must see. The next
// call then works on a fresh connection.
TEST_F(TcpTest, FailuresEndAsSystemExceptionsAndCloseTheConnection) {
  using Answer = std::function<void(FakeConnection&, const GiopRequest&)>;
  auto raw = [](std::vector<CORBA::Octet> bytes) {
    return [bytes](FakeConnection& c, const GiopRequest&) { c.write(bytes); };
  };
  const std::vector<CORBA::Octet> noBody;
  struct Case {
    const char* name;
    Answer answer;
    const char* id;
    CORBA::ULong minor;
    CORBA::CompletionStatus completed;
  } cases[] = {
      {"FIN without a reply", [](FakeConnection& c, const GiopRequest&) { c.close(); },
       "CORBA::StExcep::COMM_FAILURE", CORBA::MINOR_CONNECTION_LOST, CORBA::COMPLETED_MAYBE},
      {"reset without a reply", [](FakeConnection& c, const GiopRequest&) { c.reset(); },
       "CORBA::StExcep::COMM_FAILURE", CORBA::MINOR_CONNECTION_LOST, CORBA::COMPLETED_MAYBE},
      {"bad magic", raw({'G', 'I', 'O', 'X', 1, 2, 1, 1, 0, 0, 0, 0}),
       "CORBA::StExcep::MARSHAL", CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_MAYBE},
      {"GIOP 1.0 reply", raw(qortest::message(1, noBody, 1, 0)), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_GIOP_VERSION, CORBA::COMPLETED_MAYBE},
      {"GIOP 1.1 reply", raw(qortest::message(1, noBody, 1, 1)), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_GIOP_VERSION, CORBA::COMPLETED_MAYBE},
      {"GIOP 2.0 reply", raw(qortest::message(1, noBody, 2, 0)), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_GIOP_VERSION, CORBA::COMPLETED_MAYBE},
      {"unknown message type", raw(qortest::message(9, noBody)), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_MAYBE},
      {"a request from the server", raw(qortest::message(0, noBody)), "CORBA::StExcep::MARSHAL",
       CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_MAYBE},
      {"MessageError", raw(qortest::message(6, noBody)), "CORBA::StExcep::COMM_FAILURE",
       CORBA::MINOR_MESSAGE_ERROR, CORBA::COMPLETED_MAYBE},
      {"header claiming 2 GiB", raw({'G', 'I', 'O', 'P', 1, 2, 1, 1, 0, 0, 0, 0x80}),
       "CORBA::StExcep::MARSHAL", CORBA::MINOR_MESSAGE_SIZE, CORBA::COMPLETED_MAYBE},
      {"reply to another request",
       [](FakeConnection& c, const GiopRequest& r) {
         c.write(qortest::replyMessage(r.id + 1, 0, CORBA::CdrWriter()));
       },
       "CORBA::StExcep::COMM_FAILURE", CORBA::MINOR_REPLY_ID, CORBA::COMPLETED_MAYBE},
      {"reply header cut short", raw(qortest::message(1, {1, 0, 0, 0, 0})),
       "CORBA::StExcep::MARSHAL", CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_MAYBE},
      {"unknown reply status",
       [](FakeConnection& c, const GiopRequest& r) {
         c.write(qortest::replyMessage(r.id, 9, CORBA::CdrWriter()));
       },
       "CORBA::StExcep::MARSHAL", CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_MAYBE},
      {"message cut short",
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         out.putShort(21);
         std::vector<CORBA::Octet> m = qortest::replyMessage(r.id, 0, out);
         m.resize(m.size() - 1);
         c.write(m);
         c.close();
       },
       "CORBA::StExcep::COMM_FAILURE", CORBA::MINOR_CONNECTION_LOST, CORBA::COMPLETED_MAYBE},
      {"fragment of another request",
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         for (int i = 0; i < 64; ++i) out.putOctet(0);
         c.write(qortest::fragmentedReply(r.id, out, 16, r.id + 7));
       },
       "CORBA::StExcep::COMM_FAILURE", CORBA::MINOR_REPLY_ID, CORBA::COMPLETED_YES},
      {"lost between fragments",
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         for (int i = 0; i < 64; ++i) out.putOctet(0);
         std::vector<CORBA::Octet> m = qortest::fragmentedReply(r.id, out, 16, r.id);
         m.resize(40);
         c.write(m);
         c.close();
       },
       "CORBA::StExcep::COMM_FAILURE", CORBA::MINOR_CONNECTION_LOST, CORBA::COMPLETED_YES},
      {"another message inside a fragmented reply",
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         for (int i = 0; i < 64; ++i) out.putOctet(0);
         std::vector<CORBA::Octet> m = qortest::fragmentedReply(r.id, out, 16, r.id);
         m.resize(40);
         std::vector<CORBA::Octet> close = qortest::message(5, {});
         m.insert(m.end(), close.begin(), close.end());
         c.write(m);
       },
       "CORBA::StExcep::MARSHAL", CORBA::MINOR_BAD_MESSAGE, CORBA::COMPLETED_YES},
  };
  for (const Case& k : cases) {
    std::atomic<bool> failNext{true};
    FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
      if (failNext.exchange(false))
        k.answer(c, r);
      else
        answerScale(c, r);
    });
    TBase* p = bind(server);
    Outcome o = scale(*p);
    EXPECT_EQ(o.id, k.id) << k.name;
    EXPECT_EQ(o.minor, k.minor) << k.name;
    EXPECT_EQ(o.completed, k.completed) << k.name;
    EXPECT_EQ(scale(*p).id, "") << k.name << ": the next call";
    EXPECT_EQ(server.requests(), 2) << k.name << ": a request that went out is never sent again";
    EXPECT_EQ(server.connections(), 2) << k.name << ": the failed connection is not reused";
    CORBA::release(p);
  }
}

TEST_F(TcpTest, OversizedMessagesAreRefusedByTheirHeader) {
  CORBA::IT_setMaxMessageSize(1024);
  FakeServer server([](FakeConnection& c, const GiopRequest& r) {
    CORBA::CdrWriter out;
    for (int i = 0; i < 2000; ++i) out.putOctet(0);
    c.write(qortest::replyMessage(r.id, 0, out));
  });
  TBase* p = bind(server);
  Outcome o = scale(*p);
  EXPECT_EQ(o.id, "CORBA::StExcep::MARSHAL");
  EXPECT_EQ(o.minor, CORBA::MINOR_MESSAGE_SIZE);
  CORBA::release(p);
}

TEST_F(TcpTest, CloseConnectionBeforeTheReplyIsTriedOnceMore) {
  for (bool always : {false, true}) {
    FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
      if (always || r.index == 1)
        closeConnection(c);
      else
        answerScale(c, r);
    });
    TBase* p = bind(server);
    Outcome o = scale(*p);
    if (always) {
      EXPECT_EQ(o.id, "CORBA::StExcep::TRANSIENT");
      EXPECT_EQ(o.minor, CORBA::MINOR_RETRY);
      EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
    } else {
      EXPECT_EQ(o.id, "");
    }
    EXPECT_EQ(server.requests(), 2) << "one second invocation, no more";
    CORBA::release(p);
  }
}

TEST_F(TcpTest, IdleConnectionsTheServerClosedAreReplacedSilently) {
  for (bool orderly : {true, false}) {
    FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
      answerScale(c, r);
      if (orderly) c.write(qortest::message(5, {}));
      c.close();
    });
    TBase* p = bind(server);
    EXPECT_EQ(scale(*p).id, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the close arrives while idle
    EXPECT_EQ(scale(*p).id, "") << (orderly ? "CloseConnection" : "FIN");
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(server.connections(), 2);
    CORBA::release(p);
  }
}

TEST_F(TcpTest, DroppedIdleConnectionsAreReplacedAndCountRequestsAfresh) {
  SeenRequests recorded;
  FakeServer server(recorded.answerScale());
  const std::vector<GiopRequest>& seen = recorded.requests;  // read once the calls are done
  TBase* p = bind(server);
  EXPECT_EQ(scale(*p).id, "");
  CORBA::iiop::dropIdleConnections();
  EXPECT_EQ(scale(*p).id, "");
  EXPECT_EQ(scale(*p).id, "");
  EXPECT_EQ(server.connections(), 2);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, seen[1].id) << "a new connection numbers its requests from the start";
  EXPECT_NE(seen[1].id, seen[2].id);
  EXPECT_EQ(seen[1].connection, 2);
  EXPECT_EQ(seen[2].connection, 2) << "the new connection is pooled as any other";
  CORBA::release(p);
}

TEST_F(TcpTest, RefusedEndpointIsTransient) {
  ClosedPort closed;
  CORBA::Environment env;
  TBase* p = TBase::_bind("k", closed.endpoint().c_str(), env);
  Outcome o = scale(*p);
  EXPECT_EQ(o.id, "CORBA::StExcep::TRANSIENT");
  EXPECT_EQ(o.minor, CORBA::MINOR_CONNECT);
  EXPECT_EQ(o.completed, CORBA::COMPLETED_NO);
  CORBA::release(p);
}

TEST_F(TcpTest, ConnectTimeoutIsTransient) {
  qortest::SilentListener silent;
  CORBA::IT_setConnectTimeout(200);
  CORBA::Environment env;
  TBase* p = TBase::_bind("k", silent.endpoint().c_str(), env);
  const auto began = std::chrono::steady_clock::now();
  Outcome o = scale(*p);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(o.id, "CORBA::StExcep::TRANSIENT");
  EXPECT_EQ(o.minor, CORBA::MINOR_CONNECT_TIMEOUT);
  EXPECT_LT(took, std::chrono::seconds(3));
  CORBA::release(p);
}

TEST_F(TcpTest, CallTimeoutClosesTheConnectionSoTheLateReplyReachesNoOne) {
  FakeServer server([](FakeConnection& c, const GiopRequest& r) {
    if (r.index == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      CORBA::CdrWriter out;
      out.putShort(-1);
      out.putLong(-1);
      out.putOctet(0);
      c.write(qortest::replyMessage(r.id, 0, out));  // too late
      return;
    }
    answerScale(c, r);
  });
  CORBA::IT_setCallTimeout(100);
  TBase* p = bind(server);
  Outcome o = scale(*p);
  EXPECT_EQ(o.id, "CORBA::StExcep::TIMEOUT");
  EXPECT_EQ(o.minor, CORBA::MINOR_CALL_TIMEOUT);
  EXPECT_EQ(o.completed, CORBA::COMPLETED_MAYBE);
  EXPECT_EQ(scale(*p).id, "");
  EXPECT_EQ(server.connections(), 2);
  CORBA::release(p);
}

// A forward is followed within the call. A permanent one moves the proxy, its
// later calls going straight to the new place, once the call ended there in an
// answer of the object's own (a result or a user exception); after a system
// exception there the next call starts from the old place again.
TEST_F(TcpTest, LocationForwardsAreFollowed) {
  using Answer = std::function<void(FakeConnection&, const GiopRequest&)>;
  const Answer ok = [](FakeConnection& c, const GiopRequest& r) {
    CORBA::CdrWriter out;
    out.putString("ok");
    c.write(qortest::replyMessage(r.id, 0, out));
  };
  struct Case {
    const char* name;
    CORBA::ULong status;  // of the forward
    Answer there;         // to the first request at the new place; later ones get ok
    const char* id;       // of the first call's exception, "" for none
    bool moves;
  } cases[] = {
      {"forward", 3, ok, "", false},
      {"permanent forward", 4, ok, "", true},
      {"permanent forward, user exception there", 4,
       [](FakeConnection& c, const GiopRequest& r) {
         CORBA::CdrWriter out;
         out.putString("IDL:TBase/Oops:1.0");
         out.putString("no");
         c.write(qortest::replyMessage(r.id, 1, out));
       },
       "TBase::Oops", true},
      {"permanent forward, system exception there", 4,
       [](FakeConnection& c, const GiopRequest& r) {
         c.write(qortest::replyMessage(
             r.id, 2, qortest::systemExceptionBody("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0, 1)));
       },
       "CORBA::StExcep::OBJECT_NOT_EXIST", false},
      {"permanent forward, connection lost there",
       4, [](FakeConnection& c, const GiopRequest&) { c.close(); }, "CORBA::StExcep::COMM_FAILURE",
       false},
  };
  for (const Case& k : cases) {
    FakeServer target([&](FakeConnection& c, const GiopRequest& r) {
      EXPECT_EQ(r.key, "moved-k") << k.name;
      (r.index == 1 ? k.there : ok)(c, r);
    });
    FakeServer origin([&](FakeConnection& c, const GiopRequest& r) {
      EXPECT_EQ(r.key, "k") << k.name;
      CORBA::CdrWriter out;
      qortest::putReference(out, "IDL:TBase:1.0", target.port(), "moved-" + r.key);
      c.write(qortest::replyMessage(r.id, k.status, out));
    });
    TBase* p = bind(origin, "k");
    auto call = [&] {
      CORBA::Environment env;
      CORBA::String_mgr s;
      s = p->start("x", env);
      if (!env) {
        EXPECT_STREQ(static_cast<const char*>(s), "ok") << k.name;
      }
      return std::string(env ? env.exception_id() : "");
    };
    EXPECT_EQ(call(), k.id) << k.name;
    EXPECT_EQ(p->_pptr()->_reference().key, k.moves ? "moved-k" : "k") << k.name;
    EXPECT_EQ(call(), "") << k.name << ": the next call";
    EXPECT_EQ(origin.requests(), k.moves ? 1 : 2) << k.name;
    EXPECT_EQ(target.requests(), 2) << k.name;
    CORBA::release(p);
  }
}

TEST_F(TcpTest, EndlessForwardsEndAsTransient) {
  std::unique_ptr<FakeServer> loop;
  loop = std::make_unique<FakeServer>([&](FakeConnection& c, const GiopRequest& r) {
    CORBA::CdrWriter out;
    qortest::putReference(out, "IDL:TBase:1.0", loop->port(), r.key);
    c.write(qortest::replyMessage(r.id, 3, out));
  });
  TBase* p = bind(*loop);
  Outcome o = scale(*p);
  EXPECT_EQ(o.id, "CORBA::StExcep::TRANSIENT");
  EXPECT_EQ(o.minor, CORBA::MINOR_FORWARD_LIMIT);
  EXPECT_EQ(loop->requests(), 9) << "the request and 8 forwards";
  CORBA::release(p);
  loop.reset();
}

TEST_F(TcpTest, ReferencesFromRepliesKeepEveryProfileAndAreCalledOverTcp) {
  // An IOR as another ORB writes it: big-endian profile with components, and
  // a second profile of a tag this runtime does not know.
  std::vector<CORBA::Octet> m_sentIor;
  bool m_echoedIntact = false;
  FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
    if (r.operation == "scale") {
      EXPECT_EQ(r.key, "inner");
      answerScale(c, r);
      return;
    }
    if (r.operation != "echoObj") return;
    if (m_sentIor.empty()) {  // the first call: answer with the reference
      CORBA::CdrWriter out;
      out.putString("IDL:TBase:1.0");
      out.putULong(2);
      out.putULong(0);  // TAG_INTERNET_IOP
      std::vector<CORBA::Octet> profile = {0, 1, 2, 0, 0, 0, 0, 10};
      for (char ch : std::string("127.0.0.1")) profile.push_back(static_cast<CORBA::Octet>(ch));
      profile.push_back(0);
      profile.push_back(static_cast<CORBA::Octet>(server.port() >> 8));
      profile.push_back(static_cast<CORBA::Octet>(server.port() & 0xff));
      profile.insert(profile.end(), {0, 0, 0, 5, 'i', 'n', 'n', 'e', 'r'});
      profile.insert(profile.end(), {0, 0, 0});  // pad to 4
      profile.insert(profile.end(), {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0xab, 0xcd});
      out.putULong(static_cast<CORBA::ULong>(profile.size()));
      out.putOctets(profile.data(), profile.size());
      out.putULong(0x12345678);
      out.putULong(3);
      out.putOctets("xyz", 3);
      m_sentIor = out.bytes();
      c.write(qortest::replyMessage(r.id, 0, out));
      return;
    }
    // The reference comes back as the first argument: byte for byte.
    std::vector<CORBA::Octet> got(r.body.begin(), r.body.begin() + static_cast<long>(
                                                      std::min(r.body.size(), m_sentIor.size())));
    m_echoedIntact = got == m_sentIor;
    CORBA::CdrWriter out;
    out.putString("");
    out.putULong(0);
    c.write(qortest::replyMessage(r.id, 0, out));
  });
  TBase* p = bind(server);
  CORBA::Environment env;
  CORBA::Object* obj = p->echoObj(nullptr, nullptr, env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(obj, nullptr);
  TBase* inner = TBase::_narrow(obj, env);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(scale(*inner).id, "");
  CORBA::Object* nil = p->echoObj(obj, nullptr, env);
  EXPECT_FALSE(env);
  EXPECT_EQ(nil, nullptr);
  EXPECT_TRUE(m_echoedIntact);
  CORBA::release(inner);
  CORBA::release(obj);
  CORBA::release(p);
}

TEST_F(TcpTest, ReferencesAsText) {
  CORBA::Environment env;
  TBase* p = TBase::_bind("the key", "127.0.0.1:4242", env);
  char* text = CORBA::object_to_string(p, env);
  ASSERT_EQ(std::strncmp(text, "IOR:", 4), 0);
  CORBA::Object* back = CORBA::string_to_object(text, env);
  ASSERT_NE(back, nullptr) << env.exception_id();
  TBase* typed = TBase::_narrow(back, env);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->_pptr()->_reference().host, "127.0.0.1");
  EXPECT_EQ(typed->_pptr()->_reference().port, 4242);
  EXPECT_EQ(typed->_pptr()->_reference().key, "the key");
  CORBA::string_free(text);
  CORBA::release(typed);
  CORBA::release(back);
  CORBA::release(p);

  struct Case {
    const char* text;
    const char* host;
    CORBA::UShort port;
    std::string key;
  } locs[] = {
      {"corbaloc::server:7000/app", "server", 7000, "app"},
      {"corbaloc:iiop:1.2@server:7000/a%2Fb%00c", "server", 7000, std::string("a/b\0c", 5)},
      {"corbaloc::[::1]:9/k", "::1", 9, "k"},
      {"corbaloc::server/k", "server", 2809, "k"},
      {"corbaloc::a:1,:b:2/k", "a", 1, "k"},
  };
  for (const Case& c : locs) {
    CORBA::Object* o = CORBA::string_to_object(c.text, env);
    ASSERT_NE(o, nullptr) << c.text;
    EXPECT_EQ(o->_pptr()->_reference().host, c.host) << c.text;
    EXPECT_EQ(o->_pptr()->_reference().port, c.port) << c.text;
    EXPECT_EQ(o->_pptr()->_reference().key, c.key) << c.text;
    CORBA::release(o);
  }
  for (const char* bad : {"", "IOR:", "IOR:0", "IOR:zz", "IOR:0100000000", "corbaloc:rir:/NameService",
                          "corbaloc::host:1", "corbaloc::host:0/k", "http://x"}) {
    CORBA::Environment e;
    EXPECT_EQ(CORBA::string_to_object(bad, e), nullptr) << bad;
    EXPECT_STREQ(e.exception_id(), "CORBA::StExcep::BAD_PARAM") << bad;
  }
  // A nil reference has a text too, and reads back as nil.
  char* nilText = CORBA::object_to_string(nullptr, env);
  CORBA::Environment e;
  EXPECT_EQ(CORBA::string_to_object(nilText, e), nullptr);
  EXPECT_FALSE(e);
  CORBA::string_free(nilText);
}

TEST_F(TcpTest, ManyThreadsCallAtOnceEachOnItsOwnConnection) {
  FakeServer server([](FakeConnection& c, const GiopRequest& r) {
    CORBA::CdrReader in(r.body.data(), r.body.size(), true);
    CORBA::Long v = 0;
    in.getLong(v);
    CORBA::CdrWriter out;
    out.putShort(static_cast<CORBA::Short>(v % 1000));
    out.putLong(2 * v);
    out.putOctet(1);
    c.write(qortest::replyMessage(r.id, 0, out));
  });
  TBase* shared = bind(server);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      TBase* own = TBase::_duplicate(shared, CORBA::IT_chooseDefaultEnv());
      for (int i = 0; i < 200; ++i) {
        CORBA::Environment env;
        CORBA::Long out = 0;
        CORBA::Boolean flag = 0;
        const CORBA::Long v = t * 10000 + i;
        CORBA::Short r = own->scale(v, 0, out, flag, env);
        if (env || out != 2 * v || r != v % 1000) ++wrong;
      }
      CORBA::release(own);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(server.connections(), 16);
  EXPECT_EQ(server.requests(), 16 * 200);
  CORBA::release(shared);
}

}  // namespace

namespace {
// Run a second time by ctest with QOR_CALL_TIMEOUT_MS and QOR_CONNECT_TIMEOUT_MS
// set: a built program takes its bounds from there.
TEST(TcpSettings, StartFromTheEnvironment) {
  auto fromEnv = [](const char* name, CORBA::ULong fallback) {
    const char* v = std::getenv(name);
    return v ? static_cast<CORBA::ULong>(std::strtoul(v, nullptr, 10)) : fallback;
  };
  EXPECT_EQ(CORBA::IT_callTimeout(), fromEnv("QOR_CALL_TIMEOUT_MS", 0));
  EXPECT_EQ(CORBA::IT_connectTimeout(), fromEnv("QOR_CONNECT_TIMEOUT_MS", 5000));
  EXPECT_EQ(CORBA::IT_maxMessageSize(), 64u << 20);
  CORBA::IT_setCallTimeout(250);
  EXPECT_EQ(CORBA::IT_callTimeout(), 250u);
  CORBA::IT_setCallTimeout(0);
}
}  // namespace

namespace {
// Long octet sequences are received straight into the caller's buffer; a body
// that only looks like one (its first long equals what follows) must read as
// it came, unfragmented or in fragments.
class LongRepliesTest : public TcpTest {};

TEST_F(LongRepliesTest, OctetSequencesAndLookAlikesReadAsSent) {
  const CORBA::ULong n = 200000;
  std::vector<CORBA::Octet> octets(n);
  for (CORBA::ULong i = 0; i < n; ++i) octets[i] = static_cast<CORBA::Octet>(i * 7 + 3);
  // getRec's reply: Rec{a, s} then the out Rec{a2, s2}, with a = the bytes after it.
  const std::string s(n, 'x'), s2 = "tail";
  CORBA::CdrWriter rec;
  {
    CORBA::CdrWriter rest;
    rest.putString(s.c_str());
    rest.putLong(9);
    rest.putString(s2.c_str());
    rec.putLong(static_cast<CORBA::Long>(rest.size()));
    rec.putOctets(rest.data(), rest.size());
  }
  CORBA::CdrWriter bytes;
  bytes.putULong(n);
  bytes.putOctets(octets.data(), n);
  CORBA::CdrWriter cutShort;  // says n octets, brings fewer
  cutShort.putULong(n);
  cutShort.putOctets(octets.data(), n - 5);

  for (bool fragmented : {false, true}) {
    FakeServer server([&](FakeConnection& c, const GiopRequest& r) {
      const CORBA::CdrWriter& body = r.operation == "getRec" ? rec : r.index == 3 ? cutShort : bytes;
      c.write(fragmented ? qortest::fragmentedReply(r.id, body, 16000, r.id)
                         : qortest::replyMessage(r.id, 0, body));
    });
    TBase* p = bind(server);
    CORBA::Environment env;
    CORBA::_IDL_SEQUENCE_octet* got = p->getBytes(1, env);
    ASSERT_FALSE(env) << env.exception_id();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->length(), n);
    EXPECT_EQ(std::memcmp(got->buffer(), octets.data(), n), 0);
    delete got;

    Rec in;
    Rec* out = nullptr;
    Rec* result = p->getRec(in, out, env);
    ASSERT_FALSE(env) << env.exception_id();
    ASSERT_NE(result, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(result->a, static_cast<CORBA::Long>(rec.size() - 4));
    EXPECT_EQ(std::string(result->s), s);
    EXPECT_EQ(out->a, 9);
    EXPECT_STREQ(out->s, "tail");
    delete result;
    delete out;

    // The third request: fewer octets than the length says is MARSHAL.
    got = p->getBytes(1, env);
    EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL") << (fragmented ? "fragments" : "one message");
    delete got;
    CORBA::release(p);
  }
}

// What a call's earlier exchanges left in its reply buffer (a forward with a
// long key, a refusal with many service contexts) must not change how a later
// fragmented reply reads, even one whose first long looks like a length.
TEST_F(LongRepliesTest, AFragmentedReplyAfterALargeFirstAnswerReadsAsSent) {
  const std::string label(1500, 'y');
  CORBA::CdrWriter body;  // getLabel: the result, then the out string
  body.putString(label.c_str());
  body.putString("alt");
  const size_t whole = qortest::replyMessage(1, 0, body).size();
  // The first message holds more than the string's length says, the rest a fragment.
  const size_t first = (whole - 1) & ~size_t(7);
  ASSERT_GT(first, 28 + label.size() + 1);
  enum First { Forward, Retry };
  for (First kind : {Forward, Retry}) {
    SCOPED_TRACE(kind == Forward ? "after a forward" : "after a refusal");
    std::unique_ptr<FakeServer> server;
    server = std::make_unique<FakeServer>([&](FakeConnection& c, const GiopRequest& r) {
      if (r.index > 1) {
        c.write(qortest::fragmentedReply(r.id, body, 64, r.id, first));
      } else if (kind == Forward) {  // to the same server, under a 4000-byte key
        CORBA::CdrWriter out;
        qortest::putReference(out, "IDL:TBase:1.0", server->port(), std::string(4000, 'k'));
        c.write(qortest::replyMessage(r.id, 3, out));
      } else {  // not processed, said with 200 service contexts
        c.write(qortest::replyMessage(
            r.id, 2, qortest::systemExceptionBody("IDL:omg.org/CORBA/TRANSIENT:1.0", 10601, 1), 200));
      }
    });
    TBase* p = bind(*server);
    CORBA::Environment env;
    char* alt = nullptr;
    char* got = p->getLabel(alt, env);
    ASSERT_FALSE(env) << CORBA::IT_describe(env);
    EXPECT_EQ(std::string(got), label);
    EXPECT_STREQ(alt, "alt");
    EXPECT_EQ(server->requests(), 2);
    CORBA::string_free(got);
    CORBA::string_free(alt);
    CORBA::release(p);
    server.reset();
  }
}
}  // namespace
}  // namespace qortest
