// The generated types of the library inside an any and on the wire, with the
// functions their units registered at load: records, nested and global
// sequences of NlsString, the safe array, and plain and scoped enumerations.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "AsciiFormatIDL.hh"
#include "NlsString.hh"
#include "QORAdminServerManagerIDL.hh"
#include "QORSafeArrayORB.hh"
#include "QORStreamerFactoryIDL.hh"
#include "VELMOApplicationORB.hh"
#include "fixtures.h"
#include "tests/support/wire.h"

namespace {

using qortest::nls;
using qortest::text;

// Each test runs once per wire protocol. The parameter is the protocol number the target is built
// with, so one set of assertions has to hold under both 1 and 2.
class GeneratedTypes : public ::testing::TestWithParam<CORBA::ULong> {
 protected:
  GeneratedTypes() : target(GetParam()) {}

  // What arrives when `a` is sent with putAny and read back with getAny.
  void travel(const CORBA::any& a, CORBA::any& out) {
    // The bytes putAny wrote become the body of the reply that getAny reads, so a mismatch between
    // the two shows up here. ARG_IN selects sending and ARG_OUT receiving into `out`.
    auto enc = target.encoder(env);
    CORBA::typeCode::putAny(*enc, CORBA::Flags(CORBA::ARG_IN), a);
    auto r = target.reply(qt::bytesOf(*enc), env);
    CORBA::typeCode::getAny(*r, CORBA::Flags(CORBA::ARG_OUT), out);
    // An expectation, not an assertion: a reported exception is recorded and the caller still runs
    // its own checks on `out`.
    EXPECT_EQ(qt::reported(*r), "");
  }

  qt::Target target;
  CORBA::Environment env;
};

INSTANTIATE_TEST_SUITE_P(Protocols, GeneratedTypes, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

TEST_P(GeneratedTypes, RecordsAndSequencesTravelInsideAnAny) {
  PrinterIDL printer;
  printer.name = "a0";
  printer.description = "hall 2";
  printer.type = "ps";
  _IDL_SEQUENCE_PrinterIDLNls national;
  national.length(2);
  national[0].name = nls("Tr\xc3\xa4ger");
  // Only `type` is set in this record, and argLine[0] below is left alone too, so default-built
  // NlsString values have to travel as well.
  national[1].type = "pcl";
  _IDL_SEQUENCE_NlsString words;
  words.length(1);
  words[0] = nls("w");
  QORAdminServerManagerIDL::_IDL_SEQUENCE_NlsString argLine;
  argLine.length(2);
  argLine[1] = nls("-v");

  // The any operators are overloaded on the C++ type, so each case wraps them in functions of one
  // common signature. An ASSERT inside `check` leaves only that lambda, and the loop goes on.
  struct Case {
    const char* what;
    std::function<void(CORBA::any&)> insert;
    std::function<void(const CORBA::any&)> check;
  };
  const Case cases[] = {
      {"record", [&](CORBA::any& a) { a <<= printer; },
       [](const CORBA::any& a) {
         PrinterIDL* p = nullptr;
         ASSERT_TRUE(a >>= p);
         EXPECT_STREQ(p->description, "hall 2");
         // The any holds a single record, so asking for a sequence of that record must fail and
         // leave the pointer null.
         _IDL_SEQUENCE_PrinterIDL* wrong = nullptr;
         EXPECT_FALSE(a >>= wrong);
         EXPECT_EQ(wrong, nullptr);
       }},
      {"sequence of records with NlsString fields", [&](CORBA::any& a) { a <<= national; },
       [](const CORBA::any& a) {
         _IDL_SEQUENCE_PrinterIDLNls* s = nullptr;
         ASSERT_TRUE(a >>= s);
         ASSERT_EQ(s->length(), 2u);
         EXPECT_EQ(text((*s)[0].name), "Tr\xc3\xa4ger");
         EXPECT_STREQ((*s)[1].type, "pcl");
       }},
      {"global sequence of NlsString", [&](CORBA::any& a) { a <<= words; },
       [](const CORBA::any& a) {
         _IDL_SEQUENCE_NlsString* s = nullptr;
         ASSERT_TRUE(a >>= s);
         ASSERT_EQ(s->length(), 1u);
         EXPECT_EQ(text((*s)[0]), "w");
       }},
      {"nested sequence of NlsString, the same type-code text", [&](CORBA::any& a) { a <<= argLine; },
       [](const CORBA::any& a) {
         // The text names the element but not the sequence class, so it reads the same for the
         // global and the nested sequence. Extraction must still produce the nested class.
         EXPECT_STREQ(a.type()->text(), "S{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},0");
         QORAdminServerManagerIDL::_IDL_SEQUENCE_NlsString* s = nullptr;
         ASSERT_TRUE(a >>= s);
         ASSERT_EQ(s->length(), 2u);
         EXPECT_EQ(text((*s)[1]), "-v");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CORBA::any sent;
    c.insert(sent);
    // Checking before the trip separates the two causes of failure: an error here lies in
    // insertion or extraction, one that appears only after `travel` lies in the wire form.
    c.check(sent);
    CORBA::any received;
    travel(sent, received);
    c.check(received);
  }
}

TEST_P(GeneratedTypes, SafeArraysAndEnumerationsTravelInsideAnAny) {
  QORSafeArrayORB array;
  array.valeur.length(2);
  array.valeur[0] <<= CORBA::Long(-7);
  // The elements are anys themselves, of two different types, so this nests an any codec inside
  // the outer any.
  array.valeur[1] <<= "text";
  array.dim.length(1);
  array.dim[0] = 5;  // need not match the values: passed on unchanged

  CORBA::any sent;
  sent <<= array;
  CORBA::any received;
  travel(sent, received);
  QORSafeArrayORB* back = nullptr;
  ASSERT_TRUE(received >>= back);
  ASSERT_EQ(back->valeur.length(), 2u);
  CORBA::Long v = 0;
  EXPECT_TRUE(back->valeur[0] >>= v);
  EXPECT_EQ(v, -7);
  const char* s = nullptr;
  EXPECT_TRUE(back->valeur[1] >>= s);
  EXPECT_STREQ(s, "text");
  ASSERT_EQ(back->dim.length(), 1u);
  EXPECT_EQ(back->dim[0], 5u);

  CORBA::any mode;
  mode <<= ASCII_MAC;
  CORBA::any modeBack;
  travel(mode, modeBack);
  // Starts at a value other than the one sent, so an extraction that reports success without
  // storing is noticed.
  AsciiFormatIDL m = ASCII_NONE;
  EXPECT_TRUE(modeBack >>= m);
  EXPECT_EQ(m, ASCII_MAC);
  // A failed extraction must leave the variable as it was, even though both types are
  // enumerations.
  StreamError wrong = StreamError::AccessError;
  EXPECT_FALSE(modeBack >>= wrong);
  EXPECT_EQ(wrong, StreamError::AccessError);
}

TEST_P(GeneratedTypes, DefaultSafeArrayIsTwoEmptySequences) {
  QORSafeArrayORB empty;
  auto enc = target.encoder(env);
  empty.encodeOp(*enc);
  const CORBA::ULong p = GetParam();
  EXPECT_EQ(qt::bytesOf(*enc), qortest::encode([p](CORBA::CdrWriter& w) {
              qortest::seqHeader(w, 0, 0, p);
              qortest::seqHeader(w, 0, 0, p);
            }));
}

}  // namespace
