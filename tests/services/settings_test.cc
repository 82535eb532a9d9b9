// Settings repositories on the wire: the factory, the repository's short
// statuses with their outs in protocol order, the MarshalledSetting octets, and
// the XML repositories' plain and national-language twins.
#include <string>
#include <vector>

#include "QORSettingFactoryORB.hh"
#include "QORSettingRepositoryORB.hh"
#include "QORXMLSettingRepositoryIDL.hh"
#include "QORXMLSettingRepositoryNlsIDL.hh"
#include "services_fixture.h"

namespace {

using namespace services;

// Drives the setting stubs against a loopback peer, once under protocol 1 and once under protocol
// 2. A test scripts the reply for an operation name, makes the call, then compares the result, the
// outs and the environment with what was scripted, and the recorded request with bytes encoded by
// hand. The repository is bound in the constructor through the fixture's peer and environment,
// which exist before it. That environment is shared by all calls of a test, so an expected failure
// is cleared before a later step relies on it.
class Settings : public ServiceTest {
 protected:
  Settings() : repo(QORSettingRepositoryORB::_bind("repo-1", kHost, env)) {}
  QORSettingRepositoryORB_var repo;
};
// Runs each TEST_P below once per protocol; without an instantiation the bodies would not run at
// all.
SERVICES_INSTANTIATE(Settings);

// Takes over a string returned by a stub: the text is copied before the release, so the pointer
// must not be used afterwards. A null pointer becomes "(null)" and so fails a comparison instead
// of crashing it.
std::string owned(char* s) {
  const std::string out = s ? s : "(null)";
  CORBA::string_free(s);
  return out;
}

// The three operations with an out argument: status and out arrive in the
// order of the target's protocol; a failed call leaves the out alone.
TEST_P(Settings, StatusAndOutFollowTheProtocolOrder) {
  // The constructor's bind reports only through the environment, so it is checked before the first
  // call.
  ASSERT_FALSE(env) << env.exception_id();
  const CORBA::ULong proto = protocol();
  // One row per operation: out writes only the out part of the reply, while call runs the stub and
  // folds status and out into one string, so that three different out types share the loop below.
  struct Case {
    const char* op;
    std::function<void(CORBA::CdrWriter&)> out;
    std::function<std::string(CORBA::Environment&)> call;  // "status|out"
    Bytes body;
    std::string expected;
  };
  // The first row's value holds a zero octet, so its strings are built with explicit lengths: 3
  // for the setting, 5 once "5|" stands in front. A plain literal would end at the zero.
  const std::vector<Case> cases = {
      {"readSetting", [proto](CORBA::CdrWriter& w) { putOctetSeq(w, std::string("v\0x", 3), proto); },
       [&](CORBA::Environment& e) {
         // The address of this local sequence is the marker: the pointer moves away from it only
         // if the stub stores a new sequence. Only that new one may be deleted, since kept lives
         // on the stack.
         CORBA::_IDL_SEQUENCE_octet kept;
         CORBA::_IDL_SEQUENCE_octet* setting = &kept;
         const CORBA::Short status = repo->readSetting("window.size", setting, e);
         std::string out = "(untouched)";
         if (setting != &kept) {
           // The decoded maximum has to equal the length; otherwise the added words make the
           // comparison with the expected text fail.
           out = text(*setting) + (setting->maximum() == setting->length() ? "" : " (maximum kept)");
           delete setting;
         }
         return std::to_string(status) + "|" + out;
       },
       encode([](CORBA::CdrWriter& w) { w.putString("window.size"); }), std::string("5|v\0x", 5)},
      {"getRepositoryDirectory", [](CORBA::CdrWriter& w) { w.putString("/srv/settings"); },
       [&](CORBA::Environment& e) {
         // A local array serves as the marker by its address, so it is told apart from a returned
         // string and never reaches string_free.
         char untouched[] = "untouched";
         char* directory = untouched;
         const CORBA::Short status = repo->getRepositoryDirectory(directory, e);
         return std::to_string(status) + "|" +
                (directory == untouched ? std::string("(untouched)") : owned(directory));
       },
       {}, "5|/srv/settings"},
      {"doesRepositoryDirectoryExist", [](CORBA::CdrWriter& w) { w.putOctet(2); },  // not turned into 1
       [&](CORBA::Environment& e) {
         // 77 differs from the 2 in the reply, so an out that was not written shows up. The 2
         // itself shows that the octet is passed on and not reduced to 0 or 1.
         unsigned char exists = 77;
         const CORBA::Short status = repo->doesRepositoryDirectoryExist("/srv/x", exists, e);
         return std::to_string(status) + "|" + (exists == 77 ? "(untouched)" : std::to_string(exists));
       },
       encode([](CORBA::CdrWriter& w) { w.putString("/srv/x"); }), "5|2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Under protocol 1 the reply is the status 5 followed by the out, under protocol 2 the out
    // followed by 5. A stub reading in the wrong order would not give both values back.
    answer(c.op, [&](CORBA::CdrWriter& w) {
      inProtocolOrder(w, [](CORBA::CdrWriter& s) { s.putShort(5); }, c.out);
    });
    // Emptying the record first makes the count of one below cover this call alone.
    peer.clearCalls();
    EXPECT_EQ(c.call(env), c.expected);
    EXPECT_FALSE(env) << env.exception_id();
    ASSERT_EQ(peer.calls().size(), 1u);
    EXPECT_EQ(last().body, c.body);

    // The scripted answer with status 5 is still registered, so the 0 shows that a failed call
    // returns a zero status of its own.
    peer.failWith(c.op, "NO_PERMISSION", 2, 1);
    EXPECT_EQ(c.call(env), "0|(untouched)");
    expectSystemException(env, "CORBA::StExcep::NO_PERMISSION");
    env.exception_free();
  }
}

TEST_P(Settings, ReadSettingHandsOutAFreshSequenceEvenWhenDecodingFails) {
  // An empty setting is a new sequence of length 0, never null; the caller's
  // previous sequence is neither released nor touched.
  answer("readSetting", [this](CORBA::CdrWriter& w) {
    // The header passes a maximum of 4 with length 0, while the decoded sequence has to report a
    // maximum of 0.
    inProtocolOrder(w, [](CORBA::CdrWriter& s) { s.putShort(1); },
                    [this](CORBA::CdrWriter& s) { seqHeader(s, 0, 4); });
  });
  CORBA::_IDL_SEQUENCE_octet previous = octets("old");
  CORBA::_IDL_SEQUENCE_octet* setting = &previous;
  EXPECT_EQ(repo->readSetting("empty", setting, env), 1);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(setting, &previous);
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(setting->length(), 0u);
  EXPECT_EQ(setting->maximum(), 0u);
  EXPECT_EQ(text(previous), "old");
  // The sequence behind the out pointer belongs to the caller, who has to delete it.
  delete setting;

  // A setting cut short: the sequence was stored before its octets were read,
  // so the caller holds it (and owns it) next to the MARSHAL report.
  answer("readSetting", [this](CORBA::CdrWriter& w) {
    // Under protocol 1 the status comes before the sequence and must be there to reach it. Under
    // protocol 2 it would follow the octets, which already end too early: 100 are announced and 3
    // are sent.
    if (p1()) w.putShort(1);
    seqHeader(w, 100, 100);
    w.putOctets("abc", 3);
  });
  // Starting from null makes a stored sequence visible even though the call fails.
  setting = nullptr;
  repo->readSetting("cut", setting, env);
  expectSystemException(env, "CORBA::StExcep::MARSHAL");
  ASSERT_NE(setting, nullptr);
  // The announced 100 must not show up as the length when the octets could not be read.
  EXPECT_EQ(setting->length(), 0u);
  delete setting;
}

TEST_P(Settings, WriteSettingSendsTheOctetsAsTheRuntimesSequence) {
  // A negative status checks that the 16-bit value keeps its sign.
  answer("writeSetting", [](CORBA::CdrWriter& w) { w.putShort(-3); });
  CORBA::_IDL_SEQUENCE_octet value(8);  // maximum 8, length 3
  value.length(3);
  // Zero, 0x7f and 0xff would expose code that stops at a zero octet or treats octets as signed
  // characters.
  value[0] = 0x00;
  value[1] = 0x7f;
  value[2] = 0xff;
  EXPECT_EQ(repo->writeSetting("colour", value, env), -3);
  ASSERT_FALSE(env) << env.exception_id();
  const bool other = !p1();
  EXPECT_EQ(last().body, encode([other](CORBA::CdrWriter& w) {
              w.putString("colour");
              if (other) w.putULong(8);  // the maximum as held
              w.putULong(3);
              w.putOctets("\x00\x7f\xff", 3);
            }));

  // With nothing allocated, protocol 2 still sends both numbers, maximum 0 and length 0, and
  // protocol 1 the length alone. The empty name goes out as an empty string.
  const CORBA::_IDL_SEQUENCE_octet none;
  EXPECT_EQ(repo->writeSetting("", none, env), -3);
  EXPECT_EQ(last().body, encode([other](CORBA::CdrWriter& w) {
              w.putString("");
              if (other) w.putULong(0);
              w.putULong(0);
            }));
}

TEST_P(Settings, StatusOnlyOperations) {
  answer("saveRepository", [](CORBA::CdrWriter& w) { w.putShort(11); });
  answer("setRepositoryDirectory", [](CORBA::CdrWriter& w) { w.putShort(12); });

  std::string steps;
  {
    // The journal is attached for the lifetime of this object only, so the block limits it to one
    // call; the steps are copied out before it ends.
    CallJournal journal;
    EXPECT_EQ(repo->saveRepository(env), 11);
    steps = journal.requestSteps();
  }
  EXPECT_EQ(steps, "invoke isException checkEnv");  // nothing to encode, no test before
  EXPECT_TRUE(last().body.empty());

  peer.clearCalls();
  // TRANSIENT with the retry minor code makes the stub send the request a second time. The 12
  // comes from that second attempt, and the environment stays clear.
  peer.failWith("setRepositoryDirectory", "TRANSIENT", CORBA::MINOR_RETRY, 1);
  EXPECT_EQ(repo->setRepositoryDirectory("/srv/new", env), 12);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_EQ(peer.calls().size(), 2u);
  const Bytes body = encode([](CORBA::CdrWriter& w) { w.putString("/srv/new"); });
  EXPECT_EQ(peer.calls()[0].body, body);
  EXPECT_EQ(peer.calls()[1].body, body);  // encoded again

  // A single COMM_FAILURE is enough to fail the call, as it is not repeated here; the status is 0
  // and not the scripted 11.
  peer.failWith("saveRepository", "COMM_FAILURE", 1, 1);
  EXPECT_EQ(repo->saveRepository(env), 0);
  expectSystemException(env, "CORBA::StExcep::COMM_FAILURE");
}

TEST_P(Settings, FactoryHandsOutTheNamedRepository) {
  peer.on("getSettingRepository", [this](const Call&, CORBA::CdrReader&, Reply& r) {
    writeRef(r.normal(), "QORSettingRepositoryORB", "repo-user");
  });
  answer("saveRepository", [](CORBA::CdrWriter& w) { w.putShort(0); });
  QORSettingFactoryORB_var factory = QORSettingFactoryORB::_bind("settings", kHost, env);
  QORSettingRepositoryORB_var user = factory->getSettingRepository("user", env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(user.in(), nullptr);
  EXPECT_EQ(last().body, encode([](CORBA::CdrWriter& w) { w.putString("user"); }));
  user->saveRepository(env);
  // The object key shows that the call went to the reference from the reply and not to the factory
  // or to "repo-1".
  EXPECT_EQ(last().objectKey, "repo-user");

  peer.failWith("getSettingRepository", "NO_RESOURCES", 1, 1);
  EXPECT_EQ(factory->getSettingRepository("user", env), nullptr);
  EXPECT_TRUE(env);
}

TEST_P(Settings, XmlRepositoriesInPlainAndNationalForm) {
  QORXMLSettingRepositoryIDL_var xml = QORXMLSettingRepositoryIDL::_bind("xml", kHost, env);
  QORXMLSettingRepositoryNlsIDL_var xmlNls = QORXMLSettingRepositoryNlsIDL::_bind("xml-nls", kHost, env);
  ASSERT_FALSE(env) << env.exception_id();
  // Pairs the member functions of the two interfaces that share an operation name, so that one
  // value checks both string forms.
  struct Case {
    const char* op;
    char* (QORXMLSettingRepositoryIDL::*plain)(CORBA::Environment&);
    NlsString* (QORXMLSettingRepositoryNlsIDL::*national)(CORBA::Environment&);
    const char* value;
  };
  // The values cover a backslash, UTF-8 octets above 0x7f and an empty path, which has to come
  // back as an empty string and not as null.
  const Case cases[] = {
      {"getPathSeparator", &QORXMLSettingRepositoryIDL::getPathSeparator,
       &QORXMLSettingRepositoryNlsIDL::getPathSeparator, "/"},
      {"getFileSeparator", &QORXMLSettingRepositoryIDL::getFileSeparator,
       &QORXMLSettingRepositoryNlsIDL::getFileSeparator, "\\"},
      {"getUserSettingPath", &QORXMLSettingRepositoryIDL::getUserSettingPath,
       &QORXMLSettingRepositoryNlsIDL::getUserSettingPath, "/home/j\xc3\xb6rg/settings"},
      {"getReferenceSettingPath", &QORXMLSettingRepositoryIDL::getReferenceSettingPath,
       &QORXMLSettingRepositoryNlsIDL::getReferenceSettingPath, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const std::string value = c.value;
    // Both interfaces use the same operation names on one peer, so the object key decides whether
    // the value is written as a string or as an octet sequence.
    peer.on(c.op, [this, value](const Call& call, CORBA::CdrReader&, Reply& r) {
      if (call.objectKey == "xml-nls")
        nlsOut(r.normal(), value);
      else
        r.normal().putString(value.c_str());
    });
    peer.clearCalls();
    EXPECT_EQ(owned((xml.in()->*c.plain)(env)), value);
    NlsString* national = (xmlNls.in()->*c.national)(env);
    ASSERT_FALSE(env) << env.exception_id();
    ASSERT_NE(national, nullptr);
    EXPECT_EQ(text(*national), value);
    delete national;
    ASSERT_EQ(peer.calls().size(), 2u);
    EXPECT_TRUE(peer.calls()[0].body.empty());
    EXPECT_TRUE(peer.calls()[1].body.empty());

    // Two failures are scripted, one for each twin. The environment is cleared between them, so
    // the second exception is known to come from the national call.
    peer.failWith(c.op, "COMM_FAILURE", 1, 2);
    EXPECT_EQ((xml.in()->*c.plain)(env), nullptr);
    env.exception_free();
    EXPECT_EQ((xmlNls.in()->*c.national)(env), nullptr);
    expectSystemException(env, "CORBA::StExcep::COMM_FAILURE");
    env.exception_free();
  }
}

}  // namespace
