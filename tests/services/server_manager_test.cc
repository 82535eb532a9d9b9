// The server manager on the wire: each of its eighteen operations with the
// request it sends, the reply it reads, and what a Reject, another user
// exception or a system exception in the reply leaves to the caller.
#include <string>
#include <vector>

#include "QORAdminServerManagerIDL.hh"
#include "services_fixture.h"

namespace {

using namespace services;
using W = CORBA::CdrWriter;
using Manager = QORAdminServerManagerIDL;

const char* const kRejectId = "IDL:QORAdminServerManagerIDL/Reject:1.0";

class ServerManager : public ServiceTest {
 protected:
  ServerManager() : manager(Manager::_bind("sm", kHost, env)) {}
  void writeServer(W& w, const char* id, const char* shell, CORBA::Long pid) const {
    w.putString(id);
    w.putString(shell);
    w.putLong(pid);
  }
  QORAdminServerManagerIDL_var manager;
};
SERVICES_INSTANTIATE(ServerManager);

std::string owned(char* s) {
  const std::string out = s ? s : "(null)";
  CORBA::string_free(s);
  return out;
}

std::string describe(const _IDL_SEQUENCE_ClientIDL* list) {
  if (!list) return "(null)";
  std::string out;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const ClientIDL& c = (*list)[i];
    out += std::string(static_cast<const char*>(c.id)) + "/" + static_cast<const char*>(c.name) + "[";
    for (CORBA::ULong j = 0; j < c.servers.length(); ++j)
      out += std::string(j ? " " : "") + static_cast<const char*>(c.servers[j].id) + "," +
             static_cast<const char*>(c.servers[j].shell) + "," + std::to_string(c.servers[j].pid);
    out += "]";
  }
  return out;
}

std::string describe(const SystemInfoIDL* info) {
  if (!info) return "(null)";
  std::string out = std::to_string(info->userNumber) + " " + std::to_string(info->availableMemory) + " [";
  for (CORBA::ULong i = 0; i < info->cpuPowerList.length(); ++i)
    out += (i ? " " : "") + std::to_string(info->cpuPowerList[i]);
  return out + "]";
}

// An NlsString whose octet sequence has room beyond its text: protocol 2 sends
// that maximum, not the length.
NlsString roomy(const std::string& s, CORBA::ULong maximum) {
  NlsString n;
  n.utf8String.length(maximum);
  for (size_t i = 0; i < s.size(); ++i) n.utf8String[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(s[i]);
  n.utf8String.length(static_cast<CORBA::ULong>(s.size()));
  return n;
}

enum class Kind { Oneway, Plain, Rejects };

struct Case {
  const char* op;
  Kind kind;
  std::function<void(W&)> sent;   // the in arguments
  std::function<void(W&)> reply;  // a normal reply, result and outs in the protocol's order
  std::function<std::string(CORBA::Environment&)> call;  // the result (and outs), printed
  std::string result;
  std::string failure;  // printed after a reply that carries an exception
};

TEST_P(ServerManager, EveryOperationSendsReadsAndFails) {
  ASSERT_FALSE(env) << env.exception_id();
  const CORBA::ULong p = protocol();
  auto twoStrings = [](const char* a, const char* b) {
    return [a, b](W& w) {
      w.putString(a);
      w.putString(b);
    };
  };
  auto str = [](const char* s) { return [s](W& w) { w.putString(s); }; };
  auto octet = [](CORBA::Octet o) { return [o](W& w) { w.putOctet(o); }; };
  auto stray = [](W& w) { w.putOctet(0xEE); };  // never read by an operation without a result
  auto boolean = [](unsigned char b) { return std::to_string(b); };

  CORBA::_IDL_SEQUENCE_string arguments(4);  // maximum 4, length 2
  arguments.length(2);
  arguments[0] = CORBA::string_dup("-v");
  arguments[1] = CORBA::string_dup("");
  const NlsString user = roomy("\xc3\xa9lise", 9), password = nls("");
  Manager::_IDL_SEQUENCE_NlsString line;
  line.length(1);
  line[0] = nls("--batch");
  Manager::_IDL_SEQUENCE_QORAdminServerManagerIDL_Cookie cookies(5);  // maximum 5, length 2
  cookies.length(2);
  cookies[0].name = nls("k1");
  cookies[0].value = nls("v1");
  cookies[1].name = nls("k2");
  Manager::EnvContext context;
  context.envName = nls("prod");
  ASSERT_EQ(user.utf8String.maximum(), 9u);

  const std::vector<Case> cases = {
      {"authenticateWithPassword", Kind::Rejects, twoStrings("alice", "s3cret"), str("tok-1"),
       [&](CORBA::Environment& e) { return owned(manager->authenticateWithPassword("alice", "s3cret", e)); },
       "tok-1", "(null)"},
      {"authenticateWithoutPassword", Kind::Rejects,
       [](W& w) {
         w.putLong(-1);
         w.putLong(65536);
       },
       str("tok-2"),
       [&](CORBA::Environment& e) { return owned(manager->authenticateWithoutPassword(-1, 65536, e)); }, "tok-2",
       "(null)"},
      {"isUserInUserList", Kind::Plain, twoStrings("alice", "host-a"), octet(1),
       [&](CORBA::Environment& e) { return boolean(manager->isUserInUserList("alice", "host-a", e)); }, "1", "0"},
      {"startServer", Kind::Rejects, twoStrings("alice", "viewer"), str("srv-1"),
       [&](CORBA::Environment& e) { return owned(manager->startServer("alice", "viewer", e)); }, "srv-1",
       "(null)"},
      {"startServerWithArguments", Kind::Rejects,
       [p](W& w) {
         w.putString("alice");
         w.putString("viewer");
         qortest::seqHeader(w, 2, 4, p);
         w.putString("-v");
         w.putString("");
       },
       str(""),
       [&](CORBA::Environment& e) {
         return owned(manager->startServerWithArguments("alice", "viewer", arguments, e));
       },
       "", "(null)"},
      {"stopAllServers", Kind::Oneway, str("alice"), stray,
       [&](CORBA::Environment& e) {
         manager->stopAllServers("alice", e);
         return std::string();
       },
       "", ""},
      {"stopServer", Kind::Oneway, twoStrings("alice", "srv-1"), stray,
       [&](CORBA::Environment& e) {
         manager->stopServer("alice", "srv-1", e);
         return std::string();
       },
       "", ""},
      {"getListOfServersPerClient", Kind::Plain, {},
       [this](W& w) {
         seqHeader(w, 1, 1);
         w.putString("c1");
         w.putString("alice");
         seqHeader(w, 1, 1);
         writeServer(w, "srv-1", "/bin/sh", 7);
       },
       [&](CORBA::Environment& e) {
         _IDL_SEQUENCE_ClientIDL_var list = manager->getListOfServersPerClient(e);
         return describe(list.operator->());
       },
       "c1/alice[srv-1,/bin/sh,7]", "(null)"},
      // The short and the out string change places with the protocol.
      {"getCredential", Kind::Plain, str("alice"),
       [this](W& w) {
         inProtocolOrder(
             w, [](W& r) { r.putShort(-3); }, [](W& o) { o.putString("token"); });
       },
       [&](CORBA::Environment& e) {
         char kept[] = "kept";
         char* credential = kept;
         const CORBA::Short s = manager->getCredential("alice", credential, e);
         const std::string out = std::to_string(s) + " " + credential;
         if (credential != kept) CORBA::string_free(credential);
         return out;
       },
       "-3 token", "0 kept"},
      {"isServerRunnable", Kind::Rejects, twoStrings("alice", "viewer"), octet(1),
       [&](CORBA::Environment& e) { return boolean(manager->isServerRunnable("alice", "viewer", e)); }, "1", "0"},
      {"getEnvironmentVariable", Kind::Plain, str("SERVER_HOME"), str("/opt/server"),
       [&](CORBA::Environment& e) { return owned(manager->getEnvironmentVariable("SERVER_HOME", e)); },
       "/opt/server", "(null)"},
      {"interruptServer", Kind::Rejects, twoStrings("alice", "srv-1"), stray,
       [&](CORBA::Environment& e) {
         manager->interruptServer("alice", "srv-1", e);
         return std::string();
       },
       "", ""},
      {"getSystemInfo", Kind::Plain, {},
       [this](W& w) {
         w.putLong(12);
         w.putLong(-4096);
         seqHeader(w, 2, 8);
         w.putLong(2400);
         w.putLong(-1);
       },
       [&](CORBA::Environment& e) {
         SystemInfoIDL_var info = manager->getSystemInfo(e);
         return describe(info.operator->());
       },
       "12 -4096 [2400 -1]", "(null)"},
      {"stopAllServersWWCompliant", Kind::Plain, str("alice"), octet(1),
       [&](CORBA::Environment& e) { return boolean(manager->stopAllServersWWCompliant("alice", e)); }, "1", "0"},
      {"stopServerWWCompliant", Kind::Plain, twoStrings("alice", "srv-1"), octet(1),
       [&](CORBA::Environment& e) { return boolean(manager->stopServerWWCompliant("alice", "srv-1", e)); }, "1",
       "0"},
      {"authenticateWithPasswordNls", Kind::Rejects,
       [p](W& w) {
         qortest::seqHeader(w, 6, 9, p);
         w.putOctets("\xc3\xa9lise", 6);
         qortest::seqHeader(w, 0, 0, p);
       },
       str("tok-3"),
       [&](CORBA::Environment& e) { return owned(manager->authenticateWithPasswordNls(user, password, e)); },
       "tok-3", "(null)"},
      {"isUserNlsInUserList", Kind::Plain,
       [p](W& w) {
         qortest::seqHeader(w, 6, 9, p);
         w.putOctets("\xc3\xa9lise", 6);
         qortest::seqHeader(w, 0, 0, p);
       },
       octet(1), [&](CORBA::Environment& e) { return boolean(manager->isUserNlsInUserList(user, password, e)); },
       "1", "0"},
      {"startServerWithInfos", Kind::Rejects,
       [p](W& w) {
         w.putString("alice");
         w.putString("viewer");
         qortest::seqHeader(w, 1, 1, p);  // the argument line
         putOctetSeq(w, "--batch", p);
         qortest::seqHeader(w, 2, 5, p);  // the cookies, each a name and a value
         putOctetSeq(w, "k1", p);
         putOctetSeq(w, "v1", p);
         putOctetSeq(w, "k2", p);
         putOctetSeq(w, "", p);
         putOctetSeq(w, "prod", p);  // the environment's name and directory
         putOctetSeq(w, "", p);
       },
       str("srv-2"),
       [&](CORBA::Environment& e) {
         return owned(manager->startServerWithInfos("alice", "viewer", line, cookies, context, e));
       },
       "srv-2", "(null)"},
  };
  ASSERT_EQ(cases.size(), 18u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const bool oneway = c.kind == Kind::Oneway;
    answer(c.op, c.reply);
    peer.clearCalls();
    EXPECT_EQ(c.call(env), c.result);
    EXPECT_FALSE(env) << env.exception_id();
    env.exception_free();
    ASSERT_EQ(peer.calls().size(), 1u);
    EXPECT_EQ(last().operation, c.op);
    EXPECT_EQ(last().oneway, oneway);
    EXPECT_EQ(last().body, encode([&c](W& w) {
                if (c.sent) c.sent(w);
              }));

    // A Reject becomes the caller's where the operation declares it; elsewhere
    // it stays the plain user exception the runtime made. Nobody waits for the
    // answer to a oneway request.
    peer.on(c.op, [&c](const Call&, CORBA::CdrReader&, Reply& r) {
      r.userException(kRejectId).putString((std::string("refused ") + c.op).c_str());
    });
    EXPECT_EQ(c.call(env), oneway ? c.result : c.failure);
    if (oneway) {
      EXPECT_FALSE(env) << env.exception_id();
    } else {
      ASSERT_TRUE(env);
      EXPECT_STREQ(env.exception_id(), "QORAdminServerManagerIDL::Reject");
      const Manager::Reject* reject = Manager::Reject::_narrow(env.exception());
      if (c.kind == Kind::Rejects) {
        ASSERT_NE(reject, nullptr);
        EXPECT_EQ(std::string(reject->reason), std::string("refused ") + c.op);
      } else {
        EXPECT_EQ(reject, nullptr);
        EXPECT_NE(CORBA::UserException::_narrow(env.exception()), nullptr);
      }
    }
    env.exception_free();

    // Another user exception is never taken for a Reject.
    if (!oneway) {
      peer.on(c.op, [](const Call&, CORBA::CdrReader&, Reply& r) {
        r.userException("IDL:Elsewhere/Oops:1.0").putString("x");
      });
      EXPECT_EQ(c.call(env), c.failure);
      EXPECT_STREQ(env.exception_id(), "Elsewhere::Oops");
      EXPECT_EQ(Manager::Reject::_narrow(env.exception()), nullptr);
      env.exception_free();
    }

    // A system exception reaches every caller, oneway or not.
    peer.failWith(c.op, "NO_PERMISSION", 4, 1);
    EXPECT_EQ(c.call(env), c.failure);
    expectSystemException(env, "CORBA::StExcep::NO_PERMISSION");
    env.exception_free();
  }
}

// The most nested reply: clients, each with its list of servers. The
// maximums sent under protocol 2 are dropped; every list owns its buffer.
TEST_P(ServerManager, ServersPerClientRoundTrip) {
  bool cut = false;
  peer.on("getListOfServersPerClient", [&](const Call&, CORBA::CdrReader&, Reply& r) {
    W& w = r.normal();
    seqHeader(w, 3, 7);
    w.putString("c1");
    w.putString("alice");
    seqHeader(w, 2, 4);
    writeServer(w, "srv-1", "/bin/sh", 7);
    writeServer(w, "", "", -1);
    w.putString("c2");
    w.putString("");
    seqHeader(w, 0, 2);  // no servers
    w.putString("c3");
    w.putString("bob");
    seqHeader(w, 1, 1);
    if (cut) {
      w.putString("srv-9");  // shell and pid missing
      return;
    }
    writeServer(w, "srv-9", "/bin/ksh", 2147483647);
  });

  _IDL_SEQUENCE_ClientIDL_var list = manager->getListOfServersPerClient(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(list.operator->(), nullptr);
  ASSERT_EQ(list->length(), 3u);
  EXPECT_EQ(list->maximum(), 3u);
  EXPECT_TRUE(list->release());
  EXPECT_TRUE(last().body.empty());

  const ClientIDL& c1 = list[0];
  EXPECT_STREQ(c1.id, "c1");
  EXPECT_STREQ(c1.name, "alice");
  ASSERT_EQ(c1.servers.length(), 2u);
  EXPECT_EQ(c1.servers.maximum(), 2u);
  EXPECT_TRUE(c1.servers.release());
  EXPECT_STREQ(c1.servers[0].id, "srv-1");
  EXPECT_STREQ(c1.servers[0].shell, "/bin/sh");
  EXPECT_EQ(c1.servers[0].pid, 7);
  EXPECT_STREQ(c1.servers[1].id, "");
  EXPECT_STREQ(c1.servers[1].shell, "");
  EXPECT_EQ(c1.servers[1].pid, -1);

  const ClientIDL& c2 = list[1];
  EXPECT_STREQ(c2.id, "c2");
  EXPECT_STREQ(c2.name, "");
  EXPECT_EQ(c2.servers.length(), 0u);
  EXPECT_EQ(c2.servers.maximum(), 0u);
  EXPECT_EQ(c2.servers.buffer(), nullptr);

  const ClientIDL& c3 = list[2];
  EXPECT_STREQ(c3.name, "bob");
  ASSERT_EQ(c3.servers.length(), 1u);
  EXPECT_STREQ(c3.servers[0].shell, "/bin/ksh");
  EXPECT_EQ(c3.servers[0].pid, 2147483647);

  // Cut inside the last server: the failure is the caller's to see, and what
  // was decoded is still handed over (and released by the holder).
  cut = true;
  _IDL_SEQUENCE_ClientIDL_var partial = manager->getListOfServersPerClient(env);
  expectSystemException(env, "CORBA::StExcep::MARSHAL");
  ASSERT_NE(partial.operator->(), nullptr);
  EXPECT_STREQ(partial[0].name, "alice");
}

}  // namespace
