// Bounded sequences of doubles: the fixed bound, the wire form with the bound
// first off protocol 1, and refusal of lengths above the bound.
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using qt::_IDL_SEQUENCE_16_double;
using qt::_IDL_SEQUENCE_3_double;
using qt::Target;

TEST(BoundedSequence, KeepsItsBoundAndItsBuffer) {
  _IDL_SEQUENCE_16_double s;
  EXPECT_EQ(s.maximum(), 16u);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.release(), 1);
  ASSERT_NE(s.buffer(), nullptr);
  EXPECT_EQ(CORBA::_IT_vecNElems(s.buffer()), 16u);
  s.length(17);
  EXPECT_EQ(s.length(), 0u);
  s.length(16);
  EXPECT_EQ(s.length(), 16u);

  // Assignment copies into the buffer it has; elements past the new length stay.
  _IDL_SEQUENCE_3_double a, b;
  a.length(3);
  a[0] = 1;
  a[1] = 2;
  a[2] = 3;
  b.length(2);
  b[0] = 10;
  b[1] = 20;
  double* buffer = a.buffer();
  a = b;
  EXPECT_EQ(a.buffer(), buffer);
  EXPECT_EQ(a.length(), 2u);
  EXPECT_EQ(a[1], 20);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(a.maximum(), 3u);
  a = static_cast<_IDL_SEQUENCE_3_double&>(a);
  EXPECT_EQ(a.length(), 2u);

  _IDL_SEQUENCE_3_double copy(b);
  EXPECT_NE(copy.buffer(), b.buffer());
  EXPECT_EQ(copy[1], 20);
}

TEST(BoundedSequence, CallerDataAboveTheBoundIsNotTaken) {
  double* data = _IDL_SEQUENCE_3_double::allocbuf(4);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(CORBA::_IT_vecNElems(data), 4u);  // the bound does not limit allocbuf
  {
    _IDL_SEQUENCE_3_double s(4, data, 1);
    EXPECT_NE(s.buffer(), data);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.release(), 1);
    s.assignbuf(4, data, 1);
    EXPECT_NE(s.buffer(), data);
    s.assignbuf(2, data, 0);  // frees its own buffer, borrows the caller's
    EXPECT_EQ(s.buffer(), data);
    EXPECT_EQ(s.release(), 0);
  }
  _IDL_SEQUENCE_3_double::anyfreebuf(data, 4, 0);  // frees nothing
  data[3] = 1;
  _IDL_SEQUENCE_3_double::anyfreebuf(data, 0, 1);
}

TEST(BoundedSequence, EncodesTheBoundAsASignedLongOffProtocol1) {
  Target t1(1), t2(2);
  for (Target* t : {&t1, &t2}) {
    for (CORBA::ULong n : {0u, 2u}) {
      SCOPED_TRACE("protocol " + std::to_string(t->protocol()) + ", length " + std::to_string(n));
      CORBA::Environment env;
      _IDL_SEQUENCE_3_double s;
      s.length(n);
      for (CORBA::ULong i = 0; i < n; ++i) s[i] = 0.5 + i;
      auto enc = t->encoder(env);
      s.encodeOp(*enc);
      auto exp = t->encoder(env);
      if (t->protocol() != 1) exp->_out().putLong(3);
      exp->_out().putULong(n);
      for (CORBA::ULong i = 0; i < n; ++i) exp->_out().putDouble(0.5 + i);
      EXPECT_EQ(qt::bytesOf(*enc), qt::bytesOf(*exp));
    }
  }
}

struct DecodeCase {
  const char* what;
  CORBA::ULong protocol;
  CORBA::ULong sentBound;
  CORBA::ULong sentLength;
  bool refused;
};
const DecodeCase kDecodeCases[] = {
    {"within the bound", 1, 0, 3, false},
    {"empty", 1, 0, 0, false},
    {"sender's bound is not compared", 2, 5, 3, false},
    {"above the bound", 1, 0, 4, true},
    {"above the bound, protocol 2", 2, 3, 4, true},
    {"2^32-1 elements", 2, 3, 0xFFFFFFFFu, true},
};

TEST(BoundedSequence, DecodesIntoItsOwnBufferAndRefusesLengthsAboveTheBound) {
  Target t1(1), t2(2);
  for (const DecodeCase& c : kDecodeCases) {
    for (bool inout : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inout ? ", inout" : ", out"));
      Target& t = c.protocol == 1 ? t1 : t2;
      CORBA::Environment env;
      CORBA::CdrWriter w;
      if (c.protocol != 1) w.putULong(c.sentBound);
      w.putULong(c.sentLength);
      for (CORBA::ULong i = 0; i < c.sentLength && i < 4; ++i) w.putDouble(10.0 + i);
      auto r = t.reply(w.bytes(), env);

      _IDL_SEQUENCE_3_double s;
      s.length(1);
      s[0] = -1;
      double* buffer = s.buffer();
      inout ? s.decodeInOutOp(*r) : s.decodeOp(*r);
      EXPECT_EQ(s.buffer(), buffer);
      EXPECT_EQ(s.release(), 1);
      EXPECT_EQ(s.maximum(), 3u);
      if (c.refused) {
        EXPECT_NE(qt::reported(*r), "");
        EXPECT_EQ(s.length(), 1u);
        EXPECT_EQ(s[0], -1);
      } else {
        EXPECT_EQ(qt::reported(*r), "");
        ASSERT_EQ(s.length(), c.sentLength);
        for (CORBA::ULong i = 0; i < c.sentLength; ++i) EXPECT_EQ(s[i], 10.0 + i);
      }
    }
  }
}

TEST(BoundedSequence, DecodeNeverWritesACallersBuffer) {
  Target t(2);
  CORBA::Environment env;
  CORBA::CdrWriter w;
  w.putULong(16);
  w.putULong(2);
  w.putDouble(7);
  w.putDouble(8);
  double mine[16] = {1, 2};
  {
    _IDL_SEQUENCE_16_double s(2, mine, 0);
    auto r = t.reply(w.bytes(), env);
    s.decodeOp(*r);
    EXPECT_NE(s.buffer(), mine);
    EXPECT_EQ(s.release(), 1);
    EXPECT_EQ(s[1], 8);
    EXPECT_EQ(mine[1], 2);
  }
  {
    // In place it decodes into the caller's buffer and leaves it the caller's.
    _IDL_SEQUENCE_16_double s(2, mine, 0);
    auto r = t.reply(w.bytes(), env);
    s.decodeInOutOp(*r);
    EXPECT_EQ(s.buffer(), mine);
    EXPECT_EQ(s.release(), 0);
    EXPECT_EQ(mine[1], 8);
  }
}

TEST(BoundedSequence, HolderCopiesIntoAFreshSequence) {
  QOR::SeqVar<_IDL_SEQUENCE_16_double> v(new _IDL_SEQUENCE_16_double);
  v->length(2);
  v[1] = 4.5;
  QOR::SeqVar<_IDL_SEQUENCE_16_double> copy(v);
  EXPECT_NE(copy->buffer(), v->buffer());
  EXPECT_EQ(copy->length(), 2u);
  EXPECT_EQ(copy[1], 4.5);
  QOR::SeqVar<_IDL_SEQUENCE_16_double> empty;
  copy = empty;
  EXPECT_EQ(copy[1], 4.5);
}

}  // namespace
