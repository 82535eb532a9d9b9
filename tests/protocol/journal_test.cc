// Calling orders the wire cannot show, read from the runtime's call journal.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "protocol_fixture.h"

namespace {

// The calls whose order the protocol fixes; the journal holds more.
const std::set<std::string> kWatched = {
    "EnvExcRaiser", "registerEnv",    "Request",  "isException", "invoke",
    "operation",    "target",         "reset",    "exceptionKind", "targetProtocol",
    "checkEnv",     "~Request",       "~EnvExcRaiser"};

class CallJournal {
 public:
  CallJournal() { CORBA::IT_callJournal = &m_entries; }
  ~CallJournal() { CORBA::IT_callJournal = nullptr; }
  std::vector<std::string> watched() const {
    std::vector<std::string> out;
    for (const auto& e : m_entries)
      if (kWatched.count(e)) out.push_back(e);
    return out;
  }

 private:
  std::vector<std::string> m_entries;
};

enum class Reply { Normal, SystemException, RetryTwice, UserException, Malformed };

struct JournalCase {
  const char* name;
  const char* op;
  Reply reply;
  std::function<void(TBase&, CORBA::Environment&)> call;
  std::vector<std::string> between;  // watched calls after "Request" and before "~Request"
};

// A well-formed normal reply to each operation the cases call, protocol 1.
void writeGoodReply(const std::string& op, CORBA::CdrWriter& w) {
  if (op == "getLabel") {
    w.putString("l");
    w.putString("a");
  } else if (op == "getItem") {
    w.putLong(1);
    CORBA::IT_writeObjRef(w, nullptr);
  } else if (op == "getPair") {
    w.putLong(1);
    w.putString("p");
  } else if (op == "start") {
    w.putString("s");
  }
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += e + " ";
  return s;
}

class JournalTest : public ProtocolFixture {};

TEST_F(JournalTest, OrdersByShapeAndEnding) {
  auto ping = [](TBase& p, CORBA::Environment& e) { p.ping(e); };
  auto notify = [](TBase& p, CORBA::Environment& e) { p.notify(1, e); };
  auto label = [](TBase& p, CORBA::Environment& e) {
    char* alt = nullptr;
    CORBA::string_free(p.getLabel(alt, e));
    CORBA::string_free(alt);
  };
  auto item = [](TBase& p, CORBA::Environment& e) {
    TBase* out = nullptr;
    p.getItem("x", out, e);
    CORBA::release(out);
  };
  auto pair = [](TBase& p, CORBA::Environment& e) {
    CORBA::Long a = 0;
    char* b = nullptr;
    p.getPair(a, b, e);
    CORBA::string_free(b);
  };
  auto interrupt = [](TBase& p, CORBA::Environment& e) { p.interrupt(1, e); };
  auto start = [](TBase& p, CORBA::Environment& e) { CORBA::string_free(p.start("s", e)); };

  const std::vector<JournalCase> cases = {
      {"void without outs: only the exception-kind check", "ping", Reply::Normal, ping,
       {"invoke", "exceptionKind"}},
      {"void without outs, system exception", "ping", Reply::SystemException, ping,
       {"invoke", "exceptionKind", "checkEnv"}},
      {"oneway", "notify", Reply::Normal, notify,
       {"isException", "invoke", "exceptionKind"}},
      {"no in arguments: no isException before invoke", "getLabel", Reply::Normal, label,
       {"invoke", "isException", "targetProtocol", "checkEnv"}},
      {"in arguments: isException before encoding", "getItem", Reply::Normal, item,
       {"isException", "invoke", "isException", "targetProtocol", "checkEnv"}},
      {"second retry: reset without a third invoke", "getItem", Reply::RetryTwice, item,
       {"isException", "invoke", "operation", "target", "reset", "isException", "invoke",
        "operation", "target", "reset", "isException", "exceptionKind", "checkEnv"}},
      {"void with outs: checkEnv then the exception-kind check", "getPair", Reply::Normal, pair,
       {"invoke", "isException", "targetProtocol", "checkEnv", "exceptionKind"}},
      {"void with outs, malformed reply: checkEnv, then again for the kind", "getPair",
       Reply::Malformed, pair,
       {"invoke", "isException", "targetProtocol", "checkEnv", "exceptionKind", "checkEnv"}},
      {"void with outs, system exception", "getPair", Reply::SystemException, pair,
       {"invoke", "isException", "exceptionKind", "checkEnv"}},
      {"void raising a user exception, normal reply: no checkEnv", "interrupt", Reply::Normal,
       interrupt, {"isException", "invoke", "isException", "targetProtocol"}},
      {"void raising a user exception, user exception", "interrupt", Reply::UserException,
       interrupt, {"isException", "invoke", "isException"}},
      {"user exception declared, system exception", "start", Reply::SystemException, start,
       {"isException", "invoke", "isException", "exceptionKind", "checkEnv"}},
      {"user exception declared, user exception: no checkEnv", "start", Reply::UserException,
       start, {"isException", "invoke", "isException"}},
  };

  for (const JournalCase& c : cases) {
    SCOPED_TRACE(c.name);
    CORBA::LoopbackPeer& peer = this->peer(1);
    peer.on(c.op, [&](const CORBA::LoopbackPeer::Call&, CORBA::CdrReader&,
                      CORBA::LoopbackPeer::Reply& reply) {
      if (c.reply == Reply::UserException)
        reply.userException("IDL:TBase/Oops:1.0").putString("no");
      else if (c.reply == Reply::Malformed)
        reply.raw({1});
      else
        writeGoodReply(c.op, reply.normal());
    });
    if (c.reply == Reply::SystemException) peer.failWith(c.op, "NO_PERMISSION", 1, 1);
    if (c.reply == Reply::RetryTwice) peer.failWith(c.op, "TRANSIENT", CORBA::MINOR_RETRY, 2);

    CORBA::Environment env;
    std::vector<std::string> got;
    {
      CallJournal journal;
      c.call(proxy(1), env);
      got = journal.watched();
    }
    std::vector<std::string> expected = {"EnvExcRaiser", "registerEnv", "Request"};
    expected.insert(expected.end(), c.between.begin(), c.between.end());
    expected.push_back("~Request");
    expected.push_back("~EnvExcRaiser");
    EXPECT_EQ(joined(got), joined(expected));
  }
}

TEST_F(JournalTest, RefusedCallsBuildNoRequest) {
  CORBA::Environment held;
  held = new CORBA::UNKNOWN();
  TBase nullProxy;
  CORBA::Environment fresh;
  struct Case {
    const char* name;
    TBase* target;
    CORBA::Environment* env;
  } cases[] = {{"environment holding an exception", m_p1, &held},
               {"null proxy", &nullProxy, &fresh}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    {
      CallJournal journal;
      c.target->ping(*c.env);
      got = journal.watched();
    }
    EXPECT_EQ(joined(got), "EnvExcRaiser registerEnv ~EnvExcRaiser ");
  }
  EXPECT_TRUE(peer(1).calls().empty());
}

}  // namespace
