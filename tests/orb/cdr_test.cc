// CDR coding, object references and counted arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "orb/CORBA.h"
#include "orb/transport/loopback.h"

using namespace CORBA;

namespace {

std::vector<Octet> le32(ULong v) {
  return {Octet(v), Octet(v >> 8), Octet(v >> 16), Octet(v >> 24)};
}

TEST(Cdr, MixedValuesRoundTripWithNaturalAlignment) {
  CdrWriter w;
  w.putOctet(7);
  w.putLong(-5);      // padded to offset 4
  w.putShort(-2);     // offset 8
  w.putDouble(2.5);   // padded to offset 16
  w.putUShort(65535);
  w.putFloat(1.25f);  // padded to offset 28
  w.putULong(0xA1B2C3D4u);
  w.putString("hi");
  ASSERT_EQ(w.size(), 36u + 4 + 3);
  EXPECT_EQ(w.data()[1], 0);  // padding is zeroed
  EXPECT_EQ(w.data()[4], 0xFB);  // little-endian

  CdrReader r(w.data(), w.size(), true);
  Octet o;
  Long l;
  Short s;
  Double d;
  UShort us;
  Float f;
  ULong ul;
  char* str = nullptr;
  ASSERT_TRUE(r.getOctet(o) && r.getLong(l) && r.getShort(s) && r.getDouble(d) &&
              r.getUShort(us) && r.getFloat(f) && r.getULong(ul) && r.getString(str));
  EXPECT_EQ(o, 7);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(us, 65535);
  EXPECT_EQ(f, 1.25f);
  EXPECT_EQ(ul, 0xA1B2C3D4u);
  EXPECT_STREQ(str, "hi");
  string_free(str);
  EXPECT_EQ(r.remaining(), 0u);
  Octet extra = 9;
  EXPECT_FALSE(r.getOctet(extra));
  EXPECT_EQ(extra, 9);
  EXPECT_EQ(r.minor(), MINOR_TRUNCATED);
}

TEST(Cdr, ReaderHonoursBigEndian) {
  const Octet be[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE, 0, 0,
                      0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18,
                      0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
  CdrReader r(be, sizeof be, false);
  ULong ul;
  Short s;
  Double d;
  ULong arr[3];
  ASSERT_TRUE(r.getULong(ul) && r.getShort(s) && r.getDouble(d) && r.getULongs(arr, 3));
  EXPECT_EQ(ul, 0x01020304u);
  EXPECT_EQ(s, -2);
  EXPECT_DOUBLE_EQ(d, 3.141592653589793);
  EXPECT_EQ(arr[0], 2u);
  EXPECT_EQ(arr[1], 1u);
  EXPECT_EQ(arr[2], 2u);
}

TEST(Cdr, StringsCarryLengthAndNul) {
  CdrWriter w;
  w.putString(nullptr);
  w.putString("");
  const std::vector<Octet> expect = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(w.bytes(), expect);
}

TEST(Cdr, MalformedStringsAreRefused) {
  struct Case {
    const char* what;
    std::vector<Octet> bytes;
    ULong minor;
  };
  std::vector<Case> cases = {
      {"no NUL", {3, 0, 0, 0, 'a', 'b', 'c'}, MINOR_NO_NUL},
      {"length zero", {0, 0, 0, 0}, MINOR_NO_NUL},
      {"length past the end", {9, 0, 0, 0, 'a', 0}, MINOR_LENGTH},
      {"length 2^32-1", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, MINOR_LENGTH},
      {"cut length", {3, 0}, MINOR_TRUNCATED},
  };
  for (const Case& c : cases) {
    CdrReader r(c.bytes.data(), c.bytes.size(), true);
    char* s = nullptr;
    EXPECT_FALSE(r.getString(s)) << c.what;
    EXPECT_EQ(s, nullptr) << c.what;
    EXPECT_EQ(r.minor(), c.minor) << c.what;
  }
}

TEST(Cdr, ArraysAndCountsAreCheckedAgainstWhatRemains) {
  CdrWriter w;
  const Long longs[] = {1, -2, 3};
  const Double doubles[] = {0.5, -1.5};
  w.putOctet(1);
  w.putLongs(longs, 3);
  w.putDoubles(doubles, 2);
  CdrReader r(w.data(), w.size(), true);
  Octet o;
  Long l[3];
  Double d[2];
  ASSERT_TRUE(r.getOctet(o) && r.getLongs(l, 3) && r.getDoubles(d, 2));
  EXPECT_EQ(l[2], 3);
  EXPECT_EQ(d[1], -1.5);

  CdrReader big(w.data(), w.size(), true);
  Long dst[1] = {42};
  EXPECT_FALSE(big.getLongs(dst, std::numeric_limits<ULong>::max()));
  EXPECT_EQ(big.minor(), MINOR_LENGTH);
  EXPECT_EQ(dst[0], 42);

  CdrReader hold(w.data(), 8, true);
  EXPECT_TRUE(hold.canHold(8, 1));
  EXPECT_FALSE(hold.canHold(3, 4));
  EXPECT_EQ(hold.minor(), MINOR_LENGTH);
  EXPECT_FALSE(hold.canHold(0, 1));  // once failed, everything refuses
}

TEST(Cdr, WriterSpillsPastItsInlineBufferIntact) {
  CdrWriter w;
  for (ULong i = 0; i < 1000; ++i) w.putULong(i);
  ASSERT_EQ(w.size(), 4000u);
  CdrReader r(w.data(), w.size(), true);
  for (ULong i = 0; i < 1000; ++i) {
    ULong v;
    ASSERT_TRUE(r.getULong(v));
    ASSERT_EQ(v, i);
  }
  w.clear();
  w.putOctet(5);
  EXPECT_EQ(w.size(), 1u);
  EXPECT_EQ(w.data()[0], 5);
}


// Pad and value are written with one growth step: around the end of the
// inline buffer every value must still land aligned, intact, with zeroed pad.
TEST(Cdr, PaddedValuesAcrossTheInlineBufferEdge) {
  for (size_t lead = 500; lead <= 516; ++lead) {
    SCOPED_TRACE(lead);
    CdrWriter w;
    for (size_t i = 0; i < lead; ++i) w.putOctet(0xAA);
    w.putShort(-3);
    w.putDouble(-0.25);
    w.putString("edge");
    w.putLong(77);
    CdrReader r(w.data(), w.size(), true);
    ASSERT_TRUE(r.skip(lead));
    Short s = 0;
    Double d = 0;
    char* text = nullptr;
    Long l = 0;
    ASSERT_TRUE(r.getShort(s) && r.getDouble(d) && r.getString(text) && r.getLong(l));
    EXPECT_EQ(s, -3);
    EXPECT_EQ(d, -0.25);
    EXPECT_STREQ(text, "edge");
    string_free(text);
    EXPECT_EQ(l, 77);
    EXPECT_EQ(r.remaining(), 0u);
    const size_t shortAt = (lead + 1) & ~size_t(1);
    for (size_t i = lead; i < shortAt; ++i) EXPECT_EQ(w.data()[i], 0) << "pad at " << i;
    const size_t doubleAt = (shortAt + 2 + 7) & ~size_t(7);
    for (size_t i = shortAt + 2; i < doubleAt; ++i) EXPECT_EQ(w.data()[i], 0) << "pad at " << i;
  }
}

// A reader that failed refuses every later read, even one the bytes left
// would hold, keeps its first reason and leaves destinations alone.
TEST(Cdr, AFailedReaderRefusesEverythingAfter) {
  CdrWriter w;
  w.putULong(1000);  // a string length beyond the end
  for (int i = 0; i < 8; ++i) w.putULong(0x01010101u);
  CdrReader r(w.data(), w.size(), true);
  const char* view = nullptr;
  ULong len = 0;
  ASSERT_FALSE(r.getStringView(view, len));
  ASSERT_EQ(r.minor(), MINOR_LENGTH);
  Octet o = 9;
  Short s = 9;
  Long l = 9;
  Double d = 9;
  char* str = nullptr;
  Octet block[2] = {9, 9};
  EXPECT_FALSE(r.getOctet(o));
  EXPECT_FALSE(r.getShort(s));
  EXPECT_FALSE(r.getLong(l));
  EXPECT_FALSE(r.getDouble(d));
  EXPECT_FALSE(r.getString(str));
  EXPECT_FALSE(r.getOctets(block, 0));
  EXPECT_FALSE(r.skip(0));
  EXPECT_EQ(o, 9);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(l, 9);
  EXPECT_EQ(d, 9);
  EXPECT_EQ(str, nullptr);
  EXPECT_EQ(r.minor(), MINOR_LENGTH);
  EXPECT_EQ(r.remaining(), 0u);
}
TEST(Ior, RoundTripAndNil) {
  ObjectReferenceImpl ref("IDL:Mod/Iface:1.0", "somehost", 2809, "key\0x");
  CdrWriter w;
  w.putOctet(1);  // misalign on purpose
  IT_writeObjRef(w, &ref);
  IT_writeObjRef(w, nullptr);
  CdrReader r(w.data(), w.size(), true);
  Octet o;
  r.getOctet(o);
  ObjectReferenceImpl back;
  bool nil = true;
  ASSERT_TRUE(IT_readObjRef(r, back, nil));
  EXPECT_FALSE(nil);
  EXPECT_EQ(back.repoId, ref.repoId);
  EXPECT_EQ(back.host, "somehost");
  EXPECT_EQ(back.port, 2809);
  EXPECT_EQ(back.key, "key");
  EXPECT_EQ(back.interfaceName(), "Mod::Iface");
  ASSERT_TRUE(IT_readObjRef(r, back, nil));
  EXPECT_TRUE(nil);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Ior, EveryTruncationIsABadIor) {
  ObjectReferenceImpl ref("IDL:X:1.0", "h", 0, "k");
  CdrWriter w;
  IT_writeObjRef(w, &ref);
  for (size_t n = 0; n < w.size(); ++n) {
    CdrReader r(w.data(), n, true);
    ObjectReferenceImpl back;
    bool nil = false;
    EXPECT_FALSE(IT_readObjRef(r, back, nil)) << n;
    EXPECT_TRUE(r.failed()) << n;
  }
}

TEST(Ior, BigEndianProfileIsRead) {
  // type id "IDL:X:1.0", one profile, big-endian encapsulation.
  std::vector<Octet> b = {10, 0, 0, 0, 'I', 'D', 'L', ':', 'X', ':', '1', '.', '0', 0, 0, 0};
  auto append = [&](std::vector<Octet> v) { b.insert(b.end(), v.begin(), v.end()); };
  append(le32(1));
  append(le32(0));
  std::vector<Octet> enc = {0, 1, 2, 0, 0, 0, 0, 2, 'h', 0, 0x01, 0x00, 0, 0, 0, 1, 'k'};
  append(le32(static_cast<ULong>(enc.size())));
  append(enc);
  CdrReader r(b.data(), b.size(), true);
  ObjectReferenceImpl ref;
  bool nil = true;
  ASSERT_TRUE(IT_readObjRef(r, ref, nil));
  EXPECT_EQ(ref.host, "h");
  EXPECT_EQ(ref.port, 256);
  EXPECT_EQ(ref.key, "k");
}

TEST(CountedArray, HeaderCountsAndFree) {
  EXPECT_EQ(_IT_vecAlloc(8, 0), nullptr);
  EXPECT_EQ(_IT_vecNElems(nullptr), 0u);
  _IT_vecFree(nullptr);
  void* p = _IT_vecAlloc(sizeof(double), 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(_IT_vecNElems(p), 5u);
  EXPECT_EQ(static_cast<double*>(p)[4], 0.0);  // zeroed
  _IT_vecFree(p);
  EXPECT_EQ(_IT_vecAlloc(std::numeric_limits<size_t>::max() / 2, 4), nullptr);  // overflow
}

}  // namespace
