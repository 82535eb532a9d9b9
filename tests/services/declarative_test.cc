// Declarative paths on the wire: getPaths, a void operation whose one out
// sequence is stored before it is decoded, in plain and national-language
// form, and the factories that hand out the managers.
#include <string>
#include <utility>
#include <vector>

#include "QORDeclarativeManager.hh"
#include "QORDeclarativeManagerFactory.hh"
#include "QORDeclarativeManagerNls.hh"
#include "QORDeclarativeManagerNlsFactory.hh"
#include "services_fixture.h"

namespace {

using namespace services;

using Paths = std::vector<std::pair<std::string, std::string>>;  // realName, logicalName

class DeclarativePaths : public ServiceTest {
 protected:
  DeclarativePaths()
      : manager(QORDeclarativeManager::_bind("paths", kHost, env)),
        managerNls(QORDeclarativeManagerNls::_bind("paths-nls", kHost, env)) {}

  // The list as the target's protocol writes it, with a maximum of its own.
  void answerPaths(const Paths& paths) {
    peer.on("getPaths", [this, paths](const Call& call, CORBA::CdrReader&, Reply& r) {
      CORBA::CdrWriter& w = r.normal();
      seqHeader(w, static_cast<CORBA::ULong>(paths.size()), static_cast<CORBA::ULong>(paths.size()) + 3);
      for (const auto& p : paths) {
        if (call.objectKey == "paths-nls") {
          nlsOut(w, p.first);
          nlsOut(w, p.second);
        } else {
          w.putString(p.first.c_str());
          w.putString(p.second.c_str());
        }
      }
    });
  }

  // getPaths on either manager: the caller's variable starts at a sentinel;
  // the answer is what it holds afterwards, printed ("untouched" if the stub
  // left it alone) together with the runtime steps of the call.
  struct Outcome {
    std::string paths;
    std::string steps;
  };
  template <class Manager, class Seq>
  Outcome getPaths(Manager& m) {
    Seq sentinel;
    Seq* out = &sentinel;
    Outcome o;
    {
      CallJournal journal;
      m.getPaths(out, env);
      o.steps = journal.requestSteps();
    }
    if (out == &sentinel) {
      o.paths = "untouched";
      return o;
    }
    if (!out) {
      o.paths = "null";
      return o;
    }
    o.paths = "max " + std::to_string(out->maximum()) + (out->buffer() ? "" : " no buffer") +
              (out->release() ? "" : " not owning") + ":";
    for (CORBA::ULong i = 0; i < out->length(); ++i)
      o.paths += " " + name((*out)[i].realName) + "=" + name((*out)[i].logicalName);
    delete out;
    return o;
  }
  Outcome plainPaths() { return getPaths<QORDeclarativeManager, _IDL_SEQUENCE_declarativePathString>(*manager); }
  Outcome nationalPaths() { return getPaths<QORDeclarativeManagerNls, _IDL_SEQUENCE_declarativePath>(*managerNls); }

  static std::string name(const CORBA::String_mgr& s) {
    const char* p = s;
    return p ? p : "(null)";
  }
  static std::string name(const NlsString& s) { return text(s); }

  QORDeclarativeManager_var manager;
  QORDeclarativeManagerNls_var managerNls;
};
SERVICES_INSTANTIATE(DeclarativePaths);

const char* const kNormalSteps = "invoke isException checkEnv exceptionKind";

TEST_P(DeclarativePaths, GetPathsStoresANewSequenceInBothForms) {
  ASSERT_FALSE(env) << env.exception_id();
  struct Case {
    Paths paths;
    std::string printed;
  };
  const Case cases[] = {
      // No path: a new sequence of length 0 and maximum 0, no buffer, owning.
      {{}, "max 0 no buffer:"},
      // The sender's maximum is read and dropped: maximum equals length.
      {{{"/srv/data", "DATA"}, {"", "empty"}, {"/home/j\xc3\xb6rg", "HOME"}},
       "max 3: /srv/data=DATA =empty /home/j\xc3\xb6rg=HOME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    answerPaths(c.paths);
    for (bool national : {false, true}) {
      SCOPED_TRACE(national ? "national" : "plain");
      peer.clearCalls();
      const Outcome o = national ? nationalPaths() : plainPaths();
      EXPECT_FALSE(env) << env.exception_id();
      EXPECT_EQ(o.paths, c.printed);
      EXPECT_EQ(o.steps, kNormalSteps);
      ASSERT_EQ(peer.calls().size(), 1u);
      EXPECT_EQ(last().operation, "getPaths");
      EXPECT_FALSE(last().oneway);
      EXPECT_TRUE(last().body.empty());
    }
  }
}

TEST_P(DeclarativePaths, FailedAndBrokenReplies) {
  for (bool national : {false, true}) {
    SCOPED_TRACE(national ? "national" : "plain");
    // An exception reply leaves the caller's variable alone and ends with the
    // exception-kind check.
    peer.failWith("getPaths", "COMM_FAILURE", 1, 1);
    Outcome o = national ? nationalPaths() : plainPaths();
    EXPECT_EQ(o.paths, "untouched");
    EXPECT_EQ(o.steps, "invoke isException exceptionKind checkEnv");
    expectSystemException(env, "CORBA::StExcep::COMM_FAILURE");
    env.exception_free();

    // A list cut short: the sequence was already stored, so the caller gets
    // it with what could be read, and the MARSHAL report twice over.
    peer.on("getPaths", [this](const Call&, CORBA::CdrReader&, Reply& r) {
      CORBA::CdrWriter& w = r.normal();
      seqHeader(w, 2, 2);
      w.putULong(0x10000);  // a first name longer than the reply
    });
    o = national ? nationalPaths() : plainPaths();
    expectSystemException(env, "CORBA::StExcep::MARSHAL");
    EXPECT_NE(o.paths, "untouched");
    EXPECT_EQ(o.steps, std::string(kNormalSteps) + " checkEnv");
    env.exception_free();
  }
}

TEST_P(DeclarativePaths, FactoriesHandOutManagers) {
  peer.on("create", [this](const Call& call, CORBA::CdrReader&, Reply& r) {
    if (call.objectKey == "factory-nls")
      writeRef(r.normal(), "QORDeclarativeManagerNls", "made-nls");
    else
      writeRef(r.normal(), "QORDeclarativeManager", "made");
  });
  answerPaths({});
  QORDeclarativeManagerFactory_var factory = QORDeclarativeManagerFactory::_bind("factory", kHost, env);
  QORDeclarativeManagerNlsFactory_var factoryNls =
      QORDeclarativeManagerNlsFactory::_bind("factory-nls", kHost, env);
  QORDeclarativeManager_var made = factory->create(env);
  QORDeclarativeManagerNls_var madeNls = factoryNls->create(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(made.in(), nullptr);
  ASSERT_NE(madeNls.in(), nullptr);

  _IDL_SEQUENCE_declarativePathString* plain = nullptr;
  made->getPaths(plain, env);
  EXPECT_EQ(last().objectKey, "made");
  delete plain;
  _IDL_SEQUENCE_declarativePath* national = nullptr;
  madeNls->getPaths(national, env);
  EXPECT_EQ(last().objectKey, "made-nls");
  delete national;
  ASSERT_FALSE(env) << env.exception_id();

  peer.failWith("create", "NO_RESOURCES", 1, 1);
  EXPECT_EQ(factory->create(env), nullptr);
  EXPECT_TRUE(env);
}

TEST(DeclarativePathSequences, TravelThroughAnysUnderTheSequenceTypeCode) {
  _IDL_SEQUENCE_declarativePath paths;
  paths.length(1);
  paths[0].realName = nls("/srv");
  paths[0].logicalName = nls("SRV");
  CORBA::any a;
  a <<= paths;
  EXPECT_EQ(a.type(), _tc__IDL_SEQUENCE_declarativePath);
  EXPECT_NE(a.type(), _tc_declarativePathSequence);
  _IDL_SEQUENCE_declarativePath* inside = nullptr;
  ASSERT_TRUE(a >>= inside);
  ASSERT_EQ(inside->length(), 1u);
  EXPECT_EQ(text((*inside)[0].logicalName), "SRV");
  EXPECT_NE(inside, &paths);  // a copy, owned by the any

  _IDL_SEQUENCE_declarativePathString plain;
  plain.length(1);
  plain[0].realName = "/srv";
  plain[0].logicalName = "SRV";
  CORBA::any b;
  b <<= plain;
  EXPECT_EQ(b.type(), _tc__IDL_SEQUENCE_declarativePathString);
  _IDL_SEQUENCE_declarativePathString* plainInside = nullptr;
  EXPECT_FALSE(a >>= plainInside);
  ASSERT_TRUE(b >>= plainInside);
  EXPECT_STREQ((*plainInside)[0].logicalName, "SRV");
}

}  // namespace
