// Type-code texts, their CDR form, and anys: values, deep copies and the wire.
#include <gtest/gtest.h>

#include "orb/objects/internal.h"
#include "orb/values/internal.h"
#include "test_proxies.h"

using namespace CORBA;

namespace {

// A small record as generated code shapes it, with its any support.
struct Point {
  Long x = 0;
  String_mgr name;
  void encodeOp(Request& r) const {
    r << x;
    r.encodeStringOp(name, 0);
  }
  void decodeOp(Request& r) {
    r >> x;
    char* s = nullptr;
    r.decodeStringOp(s);
    if (s) name = s;
  }
  static void* IT_anySupport(Request& r, void*& value, void* target, const Flags& f, ULong n) {
    const ULong v = f.value();
    if ((v & ARG_INOUT) == ARG_INOUT || (v & ARG_OUT) || v == 0) {
      Point* p = value ? static_cast<Point*>(value) : new Point;
      p->decodeOp(r);
      value = p;
    } else if (v & ARG_IN) {
      static_cast<Point*>(value)->encodeOp(r);
    } else if (v & _ANY_ASSIGN) {
      Point* d = target ? static_cast<Point*>(target) : new Point;
      if (d != value) *d = *static_cast<Point*>(value);
      return d;
    } else if (v & _ANY_DELETE) {
      if (target)
        static_cast<Point*>(value)->~Point();
      else
        delete static_cast<Point*>(value);
    } else if (v & _ANY_SIZEOF) {
      return reinterpret_cast<void*>(sizeof(Point));
    } else if (v & _ANY_VECTOR_DELETE) {
      if (value) {
        Point* p = static_cast<Point*>(value);
        for (ULong i = _IT_vecNElems(p); i-- > 0;) p[i].~Point();
        _IT_vecFree(p);
      }
    } else if (v & _ANY_VECTOR_ALLOCATE) {
      void* p = _IT_vecAlloc(sizeof(Point), n);
      for (ULong i = 0; p && i < n; ++i) new (static_cast<Point*>(p) + i) Point;
      value = p;
    }
    return nullptr;
  }
};
const char* const kPointTc = "R#IDL:Point:1.0~Point~x{l},name{0}";

TEST(TypeCodeText, ValidTextsParseAndTravelAsCdrTypeCodes) {
  const char* texts[] = {
      "R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}",
      "S{R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},pid{l}},0",
      "E#IDL:AsciiFormatIDL:1.0~AsciiFormatIDL~ASCII_NONE,ASCII_DOS,ASCII_UNIX,ASCII_MAC",
      "S{d},16",
      "O#IDL:QORBaseUnknownORB:1.0~QORBaseUnknownORB",
      "R#IDL:C:1.0~C~servers{S{R#IDL:S:1.0~S~id{0},pid{l}},0},e{E#IDL:E:1.0~E~A,B},n{ul}",
      "R#IDL:QORSafeArrayORB:1.0~QORSafeArrayORB~valeur{S{a},0},dim{S{ul},0}",
      "0", "o", "l", "ul", "d", "a", "s", "us", "f", "b",
  };
  for (const char* t : texts) {
    typeCode tc(t);
    ASSERT_TRUE(tc.valid()) << t;
    EXPECT_STREQ(static_cast<const char*>(tc), t);
    CdrWriter w;
    w.putOctet(0);  // the TypeCode must not rely on starting aligned
    internal::writeTypeCode(w, *internal::nodeOf(&tc));
    CdrReader r(w.data(), w.size(), true);
    Octet o;
    r.getOctet(o);
    std::string back;
    ASSERT_TRUE(internal::readTypeCode(r, back)) << t;
    EXPECT_EQ(back, t);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(TypeCodeText, MalformedTextsAreInvalid) {
  const char* texts[] = {"",        "x",          "S{o}",       "S{o},",     "S{o},12x",
                         "S{o,0",   "R#IDL:A:1.0", "R#IDL:A:1.0~A~f{l",       "R#id~n~f{q}",
                         "E#id~n~", "O#id",       "O#~n",       "S{S{o},0", "S{o},99999999999",
                         "ll",      "R#id~n~{l}"};
  for (const char* t : texts) {
    typeCode tc(t);
    EXPECT_FALSE(tc.valid()) << t;
  }
}

TEST(TypeCodeCdr, UnknownKindOrNestingFailsAsBadTypeCode) {
  CdrWriter w;
  w.putULong(99);
  CdrReader r(w.data(), w.size(), true);
  std::string text;
  EXPECT_FALSE(internal::readTypeCode(r, text));
  EXPECT_EQ(r.minor(), MINOR_BAD_TYPECODE);

  // A sequence whose element kind is unknown, inside its encapsulation.
  CdrWriter outer;
  outer.putULong(19);
  CdrWriter enc;
  enc.putOctet(1);
  enc.putULong(42);
  enc.putULong(0);
  outer.putULong(static_cast<ULong>(enc.size()));
  outer.putOctets(enc.data(), enc.size());
  CdrReader r2(outer.data(), outer.size(), true);
  text.clear();
  EXPECT_FALSE(internal::readTypeCode(r2, text));
  EXPECT_EQ(r2.minor(), MINOR_BAD_TYPECODE);
}

TEST(Any, BasicValuesAndTypes) {
  any a;
  a <<= Long(-7);
  Long l = 0;
  Double d = 9;
  EXPECT_TRUE(a >>= l);
  EXPECT_EQ(l, -7);
  EXPECT_FALSE(a >>= d);
  EXPECT_EQ(d, 9);
  a <<= "text";
  const char* s = nullptr;
  EXPECT_TRUE(a >>= s);
  EXPECT_STREQ(s, "text");
  EXPECT_FALSE(a >>= l);
  a <<= Short(3);
  a <<= ULong(4);
  a <<= Double(0.5);
  EXPECT_TRUE(a >>= d);
  EXPECT_EQ(d, 0.5);
  any empty;
  EXPECT_FALSE(empty >>= l);
  typeCode doubles("d");
  EXPECT_TRUE(a.containsType(&doubles));  // same text, another object
}

TEST(Any, RecordsAreCopiedAndFreedThroughTheirSupport) {
  anyTableClass::AnySupportFnMgr support("IDL:Point:1.0", &Point::IT_anySupport);
  typeCode tc(kPointTc);
  Point* p = new Point;
  p->x = 5;
  p->name = "five";
  any a;
  a.replace(&tc, p, 1, IT_chooseDefaultEnv());
  any b(a);
  ASSERT_NE(b.value(), a.value());
  Point* q = static_cast<Point*>(b.value());
  EXPECT_EQ(q->x, 5);
  EXPECT_STREQ(q->name, "five");
  EXPECT_NE(static_cast<const char*>(q->name), static_cast<const char*>(p->name));
  any c;
  c = b;
  c = c;
  EXPECT_EQ(static_cast<Point*>(c.value())->x, 5);
  a.replace(&tc, new Point, 1, IT_chooseDefaultEnv());  // frees the first record
}

TEST(Any, SequencesOfRuntimeLayoutAreDeepCopied) {
  typeCode tc("S{0},0");
  auto* seq = static_cast<internal::SeqLayout*>(::operator new(sizeof(internal::SeqLayout)));
  char** buf = _IDL_SEQUENCE_string::allocbuf(2);
  buf[0] = string_dup("a");
  buf[1] = string_dup("bc");
  *seq = internal::SeqLayout{2, 2, buf, 1};
  any a(&tc, seq, 1);
  any b(a);
  auto* copy = static_cast<internal::SeqLayout*>(b.value());
  ASSERT_EQ(copy->length, 2u);
  char** cb = static_cast<char**>(copy->buffer);
  EXPECT_NE(cb, buf);
  EXPECT_STREQ(cb[1], "bc");
  EXPECT_NE(cb[1], buf[1]);
}

// Echoes the in arguments as the reply, so what the client encodes comes back.
class EchoPeer : public ::testing::Test {
 protected:
  EchoPeer() : peer("anyhost", 1) {
    peer.on("echo", [](const LoopbackPeer::Call& c, CdrReader&, LoopbackPeer::Reply& r) {
      r.normal().putOctets(c.body.data(), c.body.size());
    });
    obj = new Object(0);
    ObjectReferenceImpl ref("IDL:Echo:1.0", "anyhost", 0, "e");
    obj->_set_pptr(new PPTR(&ref, obj, obj, 1));
  }
  ~EchoPeer() override { release(obj); }

  // Sends a through putAny and decodes the echo into out; answers env's exception id.
  std::string roundTrip(const any& a, any& out) {
    Environment env;
    {
      Request req(obj, "echo", env);
      typeCode::putAny(req, Flags(ARG_IN), a);
      req.invoke(Flags(0), env);
      typeCode::getAny(req, Flags(ARG_OUT), out);
      req.checkEnv(env);
    }
    return env.exception_id() ? env.exception_id() : "";
  }

  LoopbackPeer peer;
  Object* obj;
};

TEST_F(EchoPeer, ValuesOfEveryKindRoundTrip) {
  anyTableClass::AnySupportFnMgr support("IDL:Point:1.0", &Point::IT_anySupport);
  typeCode pointTc(kPointTc);
  typeCode pointsTc("S{R#IDL:Point:1.0~Point~x{l},name{0}},0");
  typeCode anysTc("S{a},0");
  typeCode enumTc("E#IDL:E:1.0~E~A,B,C");

  any scalar;
  scalar <<= Double(2.25);
  any out;
  EXPECT_EQ(roundTrip(scalar, out), "");
  Double d = 0;
  EXPECT_TRUE(out >>= d);
  EXPECT_EQ(d, 2.25);

  Point* p = new Point;
  p->x = -3;
  p->name = "pt";
  any rec(&pointTc, p, 1);
  any recOut;
  EXPECT_EQ(roundTrip(rec, recOut), "");
  ASSERT_TRUE(recOut.containsType(&pointTc));
  EXPECT_EQ(recOut.type(), &pointTc);  // the live type code of that text is shared
  EXPECT_EQ(static_cast<Point*>(recOut.value())->x, -3);
  EXPECT_STREQ(static_cast<Point*>(recOut.value())->name, "pt");

  // A sequence of records, buffer from the record's support.
  auto* seq = static_cast<internal::SeqLayout*>(::operator new(sizeof(internal::SeqLayout)));
  void* buf = nullptr;
  Request dummy;
  Point::IT_anySupport(dummy, buf, nullptr, Flags(_ANY_VECTOR_ALLOCATE), 3);
  static_cast<Point*>(buf)[2].name = "third";
  *seq = internal::SeqLayout{3, 3, buf, 1};
  any pts(&pointsTc, seq, 1);
  any ptsOut;
  EXPECT_EQ(roundTrip(pts, ptsOut), "");
  auto* back = static_cast<internal::SeqLayout*>(ptsOut.value());
  ASSERT_EQ(back->length, 3u);
  EXPECT_STREQ(static_cast<Point*>(back->buffer)[2].name, "third");

  // A sequence of anys nesting an enum and a string.
  auto* anys = static_cast<internal::SeqLayout*>(::operator new(sizeof(internal::SeqLayout)));
  void* abuf = _IT_vecAlloc(sizeof(any), 2);
  new (static_cast<any*>(abuf)) any(&enumTc, new ULong(2), 1);
  new (static_cast<any*>(abuf) + 1) any();
  static_cast<any*>(abuf)[1] <<= "nested";
  *anys = internal::SeqLayout{2, 2, abuf, 1};
  any va(&anysTc, anys, 1);
  any vaOut;
  EXPECT_EQ(roundTrip(va, vaOut), "");
  auto* vb = static_cast<internal::SeqLayout*>(vaOut.value());
  ASSERT_EQ(vb->length, 2u);
  any* elems = static_cast<any*>(vb->buffer);
  EXPECT_EQ(*static_cast<ULong*>(elems[0].value()), 2u);
  const char* s = nullptr;
  EXPECT_TRUE(elems[1] >>= s);
  EXPECT_STREQ(s, "nested");

  any none;
  any noneOut;
  noneOut <<= Long(1);
  EXPECT_EQ(roundTrip(none, noneOut), "");
  EXPECT_EQ(noneOut.type(), nullptr);
}

TEST_F(EchoPeer, UnknownTextGetsATypeCodeTheAnyOwns) {
  peer.on("ushorts", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    CdrWriter& w = r.normal();
    internal::writeTypeCode(w, *internal::parseTypeCode("S{us},0"));
    w.putULong(2);
    w.putUShort(1);
    w.putUShort(77);
  });
  Environment env;
  any src;
  {
    Request req(obj, "ushorts", env);
    req.invoke(Flags(0), env);
    typeCode::getAny(req, Flags(ARG_OUT), src);
    req.checkEnv(env);
  }
  EXPECT_FALSE(env);
  ASSERT_NE(src.type(), nullptr);
  EXPECT_STREQ(src.type()->text(), "S{us},0");
  any copy(src);
  EXPECT_NE(copy.type(), src.type());  // each owns its own
  src = any();
  EXPECT_EQ(static_cast<UShort*>(static_cast<internal::SeqLayout*>(copy.value())->buffer)[1], 77);
}

TEST_F(EchoPeer, ObjectReferencesTravelInAnys) {
  typeCode refTc("O#IDL:Echo:1.0~Echo");
  ObjectAccess::addRef(obj);
  any a(&refTc, new Object*(obj), 1);
  any out;
  EXPECT_EQ(roundTrip(a, out), "");
  Object* got = *static_cast<Object**>(out.value());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->_pptr()->_reference().key, "e");
}

TEST_F(EchoPeer, BadTypeCodeOnTheWireIsMarshal) {
  peer.on("bad", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    r.normal().putULong(0x7777);
  });
  Environment env;
  any out;
  out <<= Long(5);
  {
    Request req(obj, "bad", env);
    req.invoke(Flags(0), env);
    typeCode::getAny(req, Flags(ARG_OUT), out);
    req.checkEnv(env);
  }
  ASSERT_TRUE(env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
  EXPECT_EQ(SystemException::_narrow(env.exception())->minor(), MINOR_BAD_TYPECODE);
  Long l = 0;
  EXPECT_TRUE(out >>= l);  // untouched
  EXPECT_EQ(l, 5);
}

TEST_F(EchoPeer, HugeCountsInsideAnAnyAreRefusedBeforeAllocating) {
  peer.on("huge", [](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
    CdrWriter& w = r.normal();
    typeCode tc("S{d},0");
    internal::writeTypeCode(w, *internal::nodeOf(&tc));
    w.putULong(0xFFFFFFFFu);
  });
  Environment env;
  any out;
  {
    Request req(obj, "huge", env);
    req.invoke(Flags(0), env);
    typeCode::getAny(req, Flags(ARG_OUT), out);
    req.checkEnv(env);
  }
  ASSERT_TRUE(env);
  EXPECT_EQ(SystemException::_narrow(env.exception())->minor(), MINOR_LENGTH);
  EXPECT_EQ(out.type(), nullptr);
}

// The bound of a wire type code only limits the length: the buffer holds what
// the length says, and copies and frees walk no further.
TEST_F(EchoPeer, WireBoundsLimitTheLengthButNeverSizeTheBuffer) {
  struct Case {
    const char* what;
    const char* tc;
    ULong length;
    const char* expected;  // exception id, empty for none
  } cases[] = {
      {"empty, bound 2^32-1", "S{d},4294967295", 0, ""},
      {"two doubles, bound 2^32-1", "S{d},4294967295", 2, ""},
      {"one any, bound 4e9", "S{a},4000000000", 1, ""},
      {"strings, bound 20000000", "S{0},20000000", 3, ""},
      {"above a small bound", "S{l},2", 3, "CORBA::StExcep::MARSHAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer.on("bounded", [&c](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
      CdrWriter& w = r.normal();
      const auto node = internal::parseTypeCode(c.tc);
      internal::writeTypeCode(w, *node);
      w.putULong(c.length);
      for (ULong i = 0; i < c.length; ++i) {
        switch (node->element->kind) {
          case internal::TcKind::Double: w.putDouble(i + 0.5); break;
          case internal::TcKind::Any: w.putULong(3), w.putLong(Long(i)); break;  // tk_long
          case internal::TcKind::String: w.putString("s"); break;
          default: w.putLong(Long(i));
        }
      }
    });
    Environment env;
    any out;
    {
      Request req(obj, "bounded", env);
      req.invoke(Flags(0), env);
      typeCode::getAny(req, Flags(ARG_OUT), out);
      req.checkEnv(env);
    }
    EXPECT_EQ(std::string(env.exception_id() ? env.exception_id() : ""), c.expected);
    if (*c.expected) continue;
    auto* held = static_cast<internal::SeqLayout*>(out.value());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->length, c.length);
    EXPECT_EQ(_IT_vecNElems(held->buffer), c.length);
    any copy(out);
    auto* copied = static_cast<internal::SeqLayout*>(copy.value());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->length, c.length);
    EXPECT_EQ(_IT_vecNElems(copied->buffer), c.length);
  }
}

// Type codes and anys nested in anys, directly or through sequences, share
// one depth budget: the deepest input is refused instead of recursing on.
TEST_F(EchoPeer, NestedAnysShareOneDepthBudget) {
  struct Case {
    const char* what;
    int levels;       // nested anys (each in a sequence of one when wrapped)
    bool wrapped;
    bool refused;
  } cases[] = {
      {"a few anys in anys", 8, false, false},
      {"100000 anys in anys", 100000, false, true},
      {"anys in sequences of any, each within the type-code limit", 20, true, true},
      {"a few anys in sequences", 5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer.on("deep", [&c](const LoopbackPeer::Call&, CdrReader&, LoopbackPeer::Reply& r) {
      CdrWriter& w = r.normal();
      const auto seqOfAny = internal::parseTypeCode("S{a},0");
      for (int i = 0; i < c.levels; ++i) {
        if (c.wrapped) {
          internal::writeTypeCode(w, *seqOfAny);
          w.putULong(1);  // one element: the next any
        } else {
          w.putULong(11);  // tk_any
        }
      }
      w.putULong(3);  // tk_long
      w.putLong(42);
    });
    Environment env;
    any out;
    {
      Request req(obj, "deep", env);
      req.invoke(Flags(0), env);
      typeCode::getAny(req, Flags(ARG_OUT), out);
      req.checkEnv(env);
    }
    if (c.refused) {
      ASSERT_TRUE(env);
      EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::MARSHAL");
      EXPECT_EQ(SystemException::_narrow(env.exception())->minor(), MINOR_BAD_TYPECODE);
      EXPECT_EQ(out.type(), nullptr);
    } else {
      EXPECT_FALSE(env) << env.exception_id();
      any copy(out);  // copies and frees recurse as deep as the value
      EXPECT_NE(copy.type(), nullptr);
    }
  }
}

}  // namespace
