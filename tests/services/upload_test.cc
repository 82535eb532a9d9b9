// File upload on the wire: opening by plain or national-language name, packets,
// the outcome enumerations kept as sent, and the ASCII mode.
#include <string>
#include <vector>

#include "QORUploaderFactoryIDL.hh"
#include "QORUploaderNlsFactoryIDL.hh"
#include "services_fixture.h"

namespace {

using namespace services;

// Tests the two upload stubs, one taking plain file names and one national names, under both
// protocols. Tables of calls run each operation through a normal reply, one retry and a failure,
// and compare the request octets every time. Outcome values must pass through unchanged, while the
// operations without a result must leave the reply body unread, which the call journal helps to
// check. The ASCII mode and the two outcome enumerations are covered separately, the latter in
// anys without a peer.
class Upload : public ServiceTest {
 protected:
  Upload()
      : plain(QORUploaderFactoryIDL::_bind("upload-1", kHost, env)),
        national(QORUploaderNlsFactoryIDL::_bind("upload-2", kHost, env)) {}

  QORUploaderFactoryIDL_var plain;
  QORUploaderNlsFactoryIDL_var national;
};
SERVICES_INSTANTIATE(Upload);

// Both twins' outcome-returning operations: the reply value comes back as the
// whole 32-bit value, inside or outside the enumerators.
TEST_P(Upload, OutcomesAreReturnedAsSent) {
  ASSERT_FALSE(env) << env.exception_id();
  const CORBA::_IDL_SEQUENCE_octet packet = octets("line 1\nline 2\n");
  struct Case {
    const char* op;
    // Returns the outcome as a plain 32-bit number, so that the two enumeration types fit one
    // table and values without an enumerator can be compared.
    std::function<CORBA::ULong(CORBA::Environment&)> call;
    Bytes body;
  };
  const CORBA::ULong proto = protocol();
  // The open operation appears twice, since the two interfaces share its name but encode the file
  // name differently: a string for one, an octet sequence for the other.
  const std::vector<Case> cases = {
      {"openFileOnServer",
       [&](CORBA::Environment& e) { return static_cast<CORBA::ULong>(plain->openFileOnServer("/tmp/up.txt", e)); },
       encode([](CORBA::CdrWriter& w) { w.putString("/tmp/up.txt"); })},
      {"openFileOnServer",
       [&](CORBA::Environment& e) {
         return static_cast<CORBA::ULong>(national->openFileOnServer(nls("/tmp/\xc3\xbc.txt"), e));
       },
       encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, "/tmp/\xc3\xbc.txt", proto); })},
      {"writeOnePacket",
       [&](CORBA::Environment& e) { return static_cast<CORBA::ULong>(national->writeOnePacket(packet, e)); },
       encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, "line 1\nline 2\n", proto); })},
  };
  for (const Case& c : cases) {
    // The values include small ones and 0xFFFFFFFF, which would change if the stub narrowed the
    // number or replaced an unfamiliar value.
    for (CORBA::ULong value : {0u, 1u, 2u, 6u, 9u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::string(c.op) + " answering " + std::to_string(value));
      answer(c.op, [value](CORBA::CdrWriter& w) { w.putULong(value); });
      peer.clearCalls();
      EXPECT_EQ(c.call(env), value);
      EXPECT_FALSE(env) << env.exception_id();
      ASSERT_EQ(peer.calls().size(), 1u);
      EXPECT_EQ(last().operation, c.op);
      EXPECT_EQ(last().body, c.body);
    }

    // The trace inside the loop ended with it, so the retry and failure steps need one of their
    // own.
    SCOPED_TRACE(c.op);
    // 10601 once: the name or the packet is encoded again.
    peer.clearCalls();
    peer.failWith(c.op, "TRANSIENT", CORBA::MINOR_RETRY, 1);
    // The last pass of the loop left the handler answering 0xFFFFFFFF, and that is what the second
    // attempt brings back.
    EXPECT_EQ(c.call(env), 0xFFFFFFFFu);
    EXPECT_FALSE(env) << env.exception_id();
    ASSERT_EQ(peer.calls().size(), 2u);
    EXPECT_EQ(peer.calls()[1].body, c.body);

    // A failed call answers the first enumerator; only the environment tells.
    peer.failWith(c.op, "NO_PERMISSION", 3, 1);
    // 0 differs from the 0xFFFFFFFF the handler would give, so it comes from the failure and not
    // from a reply. As a number it cannot be told from a real outcome of 0.
    EXPECT_EQ(c.call(env), 0u);
    expectSystemException(env, "CORBA::StExcep::NO_PERMISSION");
    env.exception_free();
  }
}

TEST_P(Upload, NationalOpenGivesTheWholeOutcomeEnumeration) {
  // The reply 2 has an enumerator in the national enumeration, WriteOK; the plain one is checked
  // with 1, AccessError.
  answer("openFileOnServer", [](CORBA::CdrWriter& w) { w.putULong(2); });
  EXPECT_EQ(national->openFileOnServer(nls("a"), env), UploaderNlsError::WriteOK);
  answer("openFileOnServer", [](CORBA::CdrWriter& w) { w.putULong(1); });
  EXPECT_EQ(plain->openFileOnServer("a", env), UploaderError::AccessError);
  EXPECT_FALSE(env) << env.exception_id();
}

// writePacket and closeFileOnServer: two-way, nothing decoded, only the
// exception-kind check after the invocation.
TEST_P(Upload, PacketsAndCloseTakeTheShortEnding) {
  const CORBA::ULong proto = protocol();
  const CORBA::_IDL_SEQUENCE_octet empty;
  // The length is given explicitly because the packet starts with a zero octet.
  const CORBA::_IDL_SEQUENCE_octet packet = octets(std::string("\0\x01\xff", 3));
  // closeFileOnServer has nothing to encode, so no test of the request before invoking.
  const char* const packetSteps = "isException invoke exceptionKind";
  // The packet operations show an extra isException before invoke, the test made once the argument
  // is encoded.
  const char* const closeSteps = "invoke exceptionKind";
  struct Case {
    const char* name;
    const char* op;
    std::function<void(CORBA::Environment&)> call;
    Bytes body;
    const char* steps;
  };
  const std::vector<Case> cases = {
      {"plain, empty packet", "writePacket", [&](CORBA::Environment& e) { plain->writePacket(empty, e); },
       encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, "", proto); }), packetSteps},
      {"plain, binary packet", "writePacket", [&](CORBA::Environment& e) { plain->writePacket(packet, e); },
       encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, std::string("\0\x01\xff", 3), proto); }),
       packetSteps},
      {"national, empty packet", "writePacket",
       [&](CORBA::Environment& e) { national->writePacket(empty, e); },
       encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, "", proto); }), packetSteps},
      {"plain close", "closeFileOnServer", [&](CORBA::Environment& e) { plain->closeFileOnServer(e); }, {},
       closeSteps},
      {"national close", "closeFileOnServer", [&](CORBA::Environment& e) { national->closeFileOnServer(e); },
       {}, closeSteps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply holds a string the operations do not declare. Leaving it unread must not raise an
    // exception.
    answer(c.op, [](CORBA::CdrWriter& w) { w.putString("ignored"); });
    peer.clearCalls();
    std::string steps;
    {
      // Only the plain successful call is journalled. The retry below runs after the block, so its
      // repeated steps do not mix with the expected ones.
      CallJournal journal;
      c.call(env);
      steps = journal.requestSteps();
    }
    EXPECT_FALSE(env) << env.exception_id();
    EXPECT_EQ(steps, c.steps);
    ASSERT_EQ(peer.calls().size(), 1u);
    EXPECT_FALSE(last().oneway);
    EXPECT_EQ(last().body, c.body);

    peer.clearCalls();
    // The operation returns nothing, so the second recorded request and the clear environment are
    // the only signs that the retry took place.
    peer.failWith(c.op, "TRANSIENT", CORBA::MINOR_RETRY, 1);
    c.call(env);
    EXPECT_FALSE(env) << env.exception_id();
    ASSERT_EQ(peer.calls().size(), 2u);
    EXPECT_EQ(peer.calls()[1].body, c.body);

    // One COMM_FAILURE is reported straight away, unlike the TRANSIENT above, which the stub
    // answered with a second attempt.
    peer.failWith(c.op, "COMM_FAILURE", 1, 1);
    c.call(env);
    expectSystemException(env, "CORBA::StExcep::COMM_FAILURE");
    env.exception_free();
  }
}

TEST_P(Upload, AsciiModeTravelsAsUnsigned32) {
  // A normal reply with an empty body, as the setter has no result.
  peer.on("setAsciiMode", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal(); });
  answer("getAsciiMode", [](CORBA::CdrWriter& w) { w.putULong(3); });
  // The two setters use different modes, 2 for ASCII_UNIX and 3 for ASCII_MAC, so the second body
  // cannot be mistaken for the first.
  plain->setAsciiMode(ASCII_UNIX, env);
  EXPECT_EQ(last().body, encode([](CORBA::CdrWriter& w) { w.putULong(2); }));
  national->setAsciiMode(ASCII_MAC, env);
  EXPECT_EQ(last().body, encode([](CORBA::CdrWriter& w) { w.putULong(3); }));
  EXPECT_EQ(plain->getAsciiMode(env), ASCII_MAC);
  EXPECT_EQ(national->getAsciiMode(env), ASCII_MAC);
  ASSERT_FALSE(env) << env.exception_id();

  peer.failWith("getAsciiMode", "COMM_FAILURE", 1, 0);
  // The handler would answer 3, so ASCII_NONE is the value the stub returns on failure; the
  // environment has to be read to know that.
  EXPECT_EQ(national->getAsciiMode(env), ASCII_NONE);
  EXPECT_TRUE(env);
}

TEST(UploaderEnumerations, ScopedAndCarriedInAnysUnderTheirOwnTypeCodes) {
  // The values travel as unsigned 32-bit numbers, so an enumeration of another size would break
  // the casts to and from the wire form.
  static_assert(sizeof(UploaderError) == 4 && sizeof(UploaderNlsError) == 4, "32-bit enumerations");
  EXPECT_EQ(static_cast<CORBA::ULong>(UploaderError::AccessError), 1u);
  EXPECT_EQ(static_cast<CORBA::ULong>(UploaderNlsError::AccessError), 1u);
  EXPECT_EQ(static_cast<CORBA::ULong>(UploaderNlsError::FileDescNull), 6u);

  CORBA::any a;
  a <<= UploaderNlsError::WriteDiskFull;
  // Starts from a different enumerator, so that an extraction which writes nothing is noticed.
  UploaderNlsError nlsOut = UploaderNlsError::CreateOK;
  EXPECT_TRUE(a >>= nlsOut);
  EXPECT_EQ(nlsOut, UploaderNlsError::WriteDiskFull);
  UploaderError plainOut = UploaderError::AccessError;
  EXPECT_FALSE(a >>= plainOut);  // another enumeration's type code
  // A refused extraction leaves the earlier value in place.
  EXPECT_EQ(plainOut, UploaderError::AccessError);

  CORBA::any b;
  b <<= static_cast<UploaderError>(9u);  // outside the enumerators, kept as it is
  // The same variable now changes from AccessError to 9, since the any holds its own enumeration
  // type; the number is not checked against the enumerators.
  EXPECT_TRUE(b >>= plainOut);
  EXPECT_EQ(static_cast<CORBA::ULong>(plainOut), 9u);
}

}  // namespace
