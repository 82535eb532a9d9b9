// Records, sequences, enumerations and a safe-array record inside an any:
// insertion, extraction, copies and the trip through the wire under both
// protocols with the functions a generated unit registers.
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using qt::Target;

class AnyValues : public ::testing::Test {
 protected:
  qt::Registrations reg;
  Target p1{1};
  Target p2{2};
  CORBA::Environment env;

  // What arrives when `a` is sent with putAny and read back with getAny.
  void travel(Target& t, const CORBA::any& a, CORBA::any& out) {
    auto enc = t.encoder(env);
    CORBA::typeCode::putAny(*enc, CORBA::Flags(CORBA::ARG_IN), a);
    auto r = t.reply(qt::bytesOf(*enc), env);
    CORBA::typeCode::getAny(*r, CORBA::Flags(CORBA::ARG_OUT), out);
    EXPECT_EQ(qt::reported(*r), "");
  }
};

qt::PrinterIDL printer(const char* name) {
  qt::PrinterIDL p;
  p.name = name;
  p.description = "hall";
  p.type = "ink";
  return p;
}

struct AnyCase {
  const char* what;
  std::function<void(qt::Registrations&, CORBA::any&)> insert;
  // Extracts from an any holding the value: the right type gives it back, a
  // wrong one answers false without touching the output.
  std::function<::testing::AssertionResult(qt::Registrations&, const CORBA::any&)> check;
};

::testing::AssertionResult fail(const std::string& why) { return ::testing::AssertionFailure() << why; }

const std::vector<AnyCase>& cases() {
  static const std::vector<AnyCase> all = {
      {"record with strings",
       [](qt::Registrations& reg, CORBA::any& a) { QOR::insertRecord(a, printer("lp0"), &reg.printer); },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::PrinterIDL* p = nullptr;
         if (!QOR::extractRecord(a, p, &reg.printer) || !p) return fail("not extracted");
         if (p != a.value()) return fail("not the any's own record");
         if (std::string(p->name) != "lp0" || std::string(p->type) != "ink") return fail("fields differ");
         qt::NlsString* wrong = reinterpret_cast<qt::NlsString*>(&reg);
         if (QOR::extractRecord(a, wrong, &reg.nls) || wrong != reinterpret_cast<qt::NlsString*>(&reg))
           return fail("wrong type extracted");
         return ::testing::AssertionSuccess();
       }},
      {"NlsString record",
       [](qt::Registrations& reg, CORBA::any& a) { QOR::insertRecord(a, qt::nls("gr\xc3\xbc\xc3\x9f"), &reg.nls); },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::NlsString* n = nullptr;
         if (!QOR::extractRecord(a, n, &reg.nls) || !n) return fail("not extracted");
         if (qt::text(*n) != "gr\xc3\xbc\xc3\x9f") return fail("text differs: " + qt::text(*n));
         qt::PrinterIDL* wrong = nullptr;
         if (QOR::extractRecord(a, wrong, &reg.printer) || wrong) return fail("wrong type extracted");
         return ::testing::AssertionSuccess();
       }},
      {"sequence of records",
       [](qt::Registrations& reg, CORBA::any& a) {
         qt::_IDL_SEQUENCE_PrinterIDL s(4);
         s.length(2);
         s[0] = printer("first");
         s[1] = printer("second");
         QOR::insertSeq(a, s, &reg.printerSeq);
       },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::_IDL_SEQUENCE_PrinterIDL* s = nullptr;
         if (!QOR::extractSeq(a, s, &reg.printerSeq) || !s) return fail("not extracted");
         if (s->length() != 2 || std::string((*s)[1].name) != "second") return fail("elements differ");
         qt::_IDL_SEQUENCE_long* wrong = nullptr;
         if (QOR::extractSeq(a, wrong, &reg.longSeq) || wrong) return fail("wrong type extracted");
         return ::testing::AssertionSuccess();
       }},
      {"sequence of NlsString",
       [](qt::Registrations& reg, CORBA::any& a) {
         qt::_IDL_SEQUENCE_NlsString s(1);
         s.length(1);
         s[0] = qt::nls("x");
         QOR::insertSeq(a, s, &reg.nlsSeq);
       },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::_IDL_SEQUENCE_NlsString* s = nullptr;
         if (!QOR::extractSeq(a, s, &reg.nlsSeq) || !s) return fail("not extracted");
         if (s->length() != 1 || qt::text((*s)[0]) != "x") return fail("elements differ");
         return ::testing::AssertionSuccess();
       }},
      {"sequence of long",
       [](qt::Registrations& reg, CORBA::any& a) {
         qt::_IDL_SEQUENCE_long s(3);
         s.length(3);
         for (CORBA::ULong i = 0; i < 3; ++i) s[i] = -static_cast<CORBA::Long>(i) - 1;
         QOR::insertSeq(a, s, &reg.longSeq);
       },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::_IDL_SEQUENCE_long* s = nullptr;
         if (!QOR::extractSeq(a, s, &reg.longSeq) || !s) return fail("not extracted");
         if (s->length() != 3 || (*s)[2] != -3) return fail("elements differ");
         qt::_IDL_SEQUENCE_unsigned_long* wrong = nullptr;
         if (QOR::extractSeq(a, wrong, &reg.ulongSeq) || wrong) return fail("wrong type extracted");
         return ::testing::AssertionSuccess();
       }},
      {"sequence of any",
       [](qt::Registrations& reg, CORBA::any& a) {
         qt::_IDL_SEQUENCE_QORVariantORB s(2);
         s.length(2);
         s[0] <<= static_cast<CORBA::Long>(42);
         s[1] <<= "forty-two";
         QOR::insertSeq(a, s, &reg.anySeq);
       },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::_IDL_SEQUENCE_QORVariantORB* s = nullptr;
         if (!QOR::extractSeq(a, s, &reg.anySeq) || !s) return fail("not extracted");
         CORBA::Long l = 0;
         const char* text = nullptr;
         if (s->length() != 2 || !((*s)[0] >>= l) || l != 42 || !((*s)[1] >>= text) ||
             std::string(text) != "forty-two")
           return fail("elements differ");
         return ::testing::AssertionSuccess();
       }},
      {"enumeration",
       [](qt::Registrations& reg, CORBA::any& a) { QOR::insertEnum(a, qt::ASCII_UNIX, &reg.ascii); },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::AsciiFormatIDL e = qt::ASCII_NONE;
         if (!QOR::extractEnum(a, e, &reg.ascii) || e != qt::ASCII_UNIX) return fail("not extracted");
         qt::StreamError wrong = qt::StreamError::NotFound;
         if (QOR::extractEnum(a, wrong, &reg.printer) || wrong != qt::StreamError::NotFound)
           return fail("wrong type extracted");
         return ::testing::AssertionSuccess();
       }},
      {"safe array",
       [](qt::Registrations& reg, CORBA::any& a) {
         qt::QORSafeArrayORB sa;
         sa.valeur.length(3);
         sa.valeur[0] <<= static_cast<CORBA::Long>(1);
         sa.valeur[1] <<= 2.5;
         sa.valeur[2] <<= "three";
         sa.dim = qt::_IDL_SEQUENCE_unsigned_long(5);
         sa.dim.length(2);  // not related to the number of values
         sa.dim[0] = 7;
         sa.dim[1] = 9;
         QOR::insertRecord(a, sa, &reg.safeArray);
       },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::QORSafeArrayORB* sa = nullptr;
         if (!QOR::extractRecord(a, sa, &reg.safeArray) || !sa) return fail("not extracted");
         CORBA::Double d = 0;
         if (sa->valeur.length() != 3 || !(sa->valeur[1] >>= d) || d != 2.5) return fail("values differ");
         if (sa->dim.length() != 2 || sa->dim[1] != 9) return fail("dimensions differ");
         return ::testing::AssertionSuccess();
       }},
      {"bounded sequence",
       [](qt::Registrations& reg, CORBA::any& a) {
         qt::_IDL_SEQUENCE_16_double s;
         s.length(5);
         for (CORBA::ULong i = 0; i < 5; ++i) s[i] = i * 0.25;
         QOR::insertSeq(a, s, &reg.seq16);
       },
       [](qt::Registrations& reg, const CORBA::any& a) {
         qt::_IDL_SEQUENCE_16_double* s = nullptr;
         if (!QOR::extractSeq(a, s, &reg.seq16) || !s) return fail("not extracted");
         if (s->length() != 5 || (*s)[4] != 1.0 || s->maximum() != 16) return fail("elements differ");
         // Whatever made the held sequence, it may be filled up to its bound.
         if (CORBA::_IT_vecNElems(s->buffer()) < 16)
           return fail("buffer of " + std::to_string(CORBA::_IT_vecNElems(s->buffer())) + " doubles");
         qt::_IDL_SEQUENCE_3_double* wrong = nullptr;
         if (QOR::extractSeq(a, wrong, &reg.seq3) || wrong) return fail("wrong type extracted");
         return ::testing::AssertionSuccess();
       }},
  };
  return all;
}

TEST_F(AnyValues, InsertedValuesAreOwnedCopiedAndExtracted) {
  for (const AnyCase& c : cases()) {
    SCOPED_TRACE(c.what);
    CORBA::any a;
    c.insert(reg, a);
    EXPECT_EQ(a._release(), 1);
    EXPECT_TRUE(c.check(reg, a));
    CORBA::any copy(a);
    EXPECT_NE(copy.value(), a.value());
    EXPECT_TRUE(c.check(reg, copy));
    CORBA::any assigned;
    assigned <<= static_cast<CORBA::Long>(1);
    assigned = copy;
    EXPECT_TRUE(c.check(reg, assigned));
  }
}

TEST_F(AnyValues, TravelThroughTheWireUnderBothProtocols) {
  for (Target* t : {&p1, &p2}) {
    for (const AnyCase& c : cases()) {
      SCOPED_TRACE(std::string(c.what) + ", protocol " + std::to_string(t->protocol()));
      CORBA::any a;
      c.insert(reg, a);
      CORBA::any back;
      travel(*t, a, back);
      EXPECT_TRUE(c.check(reg, back));

      // In place, into an any that already holds a value of the same type.
      auto enc = t->encoder(env);
      CORBA::typeCode::putAny(*enc, CORBA::Flags(CORBA::ARG_IN), a);
      auto r = t->reply(qt::bytesOf(*enc), env);
      CORBA::typeCode::getAny(*r, CORBA::Flags(CORBA::ARG_INOUT), back);
      EXPECT_EQ(qt::reported(*r), "");
      EXPECT_TRUE(c.check(reg, back));
    }
  }
}

TEST_F(AnyValues, ARecordInsideASequenceOfAnyTravels) {
  for (Target* t : {&p1, &p2}) {
    SCOPED_TRACE(t->protocol());
    qt::_IDL_SEQUENCE_QORVariantORB s;
    s.length(2);
    QOR::insertRecord(s[0], printer("nested"), &reg.printer);
    QOR::insertEnum(s[1], qt::ASCII_DOS, &reg.ascii);
    auto enc = t->encoder(env);
    s.encodeOp(*enc);
    auto r = t->reply(qt::bytesOf(*enc), env);
    qt::_IDL_SEQUENCE_QORVariantORB back;
    back.decodeOp(*r);
    EXPECT_EQ(qt::reported(*r), "");
    ASSERT_EQ(back.length(), 2u);
    qt::PrinterIDL* p = nullptr;
    ASSERT_TRUE(QOR::extractRecord(back[0], p, &reg.printer));
    EXPECT_STREQ(p->name, "nested");
    qt::AsciiFormatIDL e = qt::ASCII_NONE;
    EXPECT_TRUE(QOR::extractEnum(back[1], e, &reg.ascii));
    EXPECT_EQ(e, qt::ASCII_DOS);
  }
}

}  // namespace
