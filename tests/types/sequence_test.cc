// Unbounded sequences over every element kind and both protocols: wire form,
// fresh and in-place decoding, counts a reply cannot back, buffer handling of
// the members, holders.
#include <cstddef>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using qt::Target;

// ---------------------------------------------------------------- element kinds
struct LongKind {
  using Seq = qt::_IDL_SEQUENCE_long;
  using Elem = CORBA::Long;
  // Spreads the value over several bytes and covers both signs: make(0) is -7 and make(3) is
  // 299993.
  static Elem make(int i) { return i * 100000 - 7; }
  // Each kind's `write` spells out one element without going through the sequence codec, so the
  // expected bytes do not depend on the code under test.
  static void write(CORBA::Request& r, const Elem& v) { r._out().putLong(v); }
  static bool same(const Elem& a, const Elem& b) { return a == b; }
};

struct PrinterKind {
  using Seq = qt::_IDL_SEQUENCE_PrinterIDL;
  using Elem = qt::PrinterIDL;
  static Elem make(int i) {
    Elem p;
    p.name = ("printer-" + std::to_string(i)).c_str();
    // Odd elements get an empty description, so an empty string also occurs in the middle of a
    // record.
    p.description = i % 2 ? "" : "second floor";
    p.type = "laser";
    return p;
  }
  static void write(CORBA::Request& r, const Elem& v) {
    r._out().putString(v.name);
    r._out().putString(v.description);
    r._out().putString(v.type);
  }
  static bool same(const Elem& a, const Elem& b) {
    // Null and "" count as equal. The check for null also matters because building a std::string
    // from a null pointer is undefined.
    auto eq = [](const char* x, const char* y) { return std::string(x ? x : "") == (y ? y : ""); };
    return eq(a.name, b.name) && eq(a.description, b.description) && eq(a.type, b.type);
  }
};

struct NlsKind {
  using Seq = qt::_IDL_SEQUENCE_NlsString;
  using Elem = qt::NlsString;
  // The text grows with the index, so neighbouring elements differ in size: make(0) has 9 octets
  // and make(2) has 11, each accented letter taking two.
  static Elem make(int i) { return qt::nls("r\xc3\xa9sum\xc3\xa9 " + std::string(static_cast<size_t>(i), 'x')); }
  static void write(CORBA::Request& r, const Elem& v) {
    // The element holds a sequence of its own, so the maximum is written or left out by the
    // protocol here just as in the outer header.
    if (r.targetProtocol() != 1) r._out().putULong(v.utf8String.maximum());
    r._out().putULong(v.utf8String.length());
    r._out().putOctets(v.utf8String.buffer(), v.utf8String.length());
  }
  static bool same(const Elem& a, const Elem& b) { return qt::text(a) == qt::text(b); }
};

struct AnyKind {
  using Seq = qt::_IDL_SEQUENCE_QORVariantORB;
  using Elem = CORBA::any;
  // Types alternate within one sequence: make(2) holds the long 6 and make(3) the string "variant
  // 3".
  static Elem make(int i) {
    CORBA::any a;
    if (i % 2)
      a <<= ("variant " + std::to_string(i)).c_str();
    else
      a <<= static_cast<CORBA::Long>(i * 3);
    return a;
  }
  // putAny serves as the reference here, so for this kind the tests cover the sequence around the
  // anys and not the wire form of an any.
  static void write(CORBA::Request& r, const Elem& v) { CORBA::typeCode::putAny(r, CORBA::Flags(CORBA::ARG_IN), v); }
  static bool same(const Elem& a, const Elem& b) {
    CORBA::Long la = 0, lb = 0;
    // Two values of different types fall through both attempts and compare as unequal.
    if ((a >>= la) && (b >>= lb)) return la == lb;
    const char* sa = nullptr;
    const char* sb = nullptr;
    return (a >>= sa) && (b >>= sb) && std::string(sa) == sb;
  }
};

template <class K>
class SequenceKinds : public ::testing::Test {
 protected:
  using Seq = typename K::Seq;

  // `from` shifts the element values, so a test can tell decoded elements from those that were
  // there before: element 1 of filled(3, 2, 10) is make(11). Keep `n` within `max`, because a
  // longer length would grow the buffer and change the maximum.
  static Seq filled(CORBA::ULong max, CORBA::ULong n, int from = 0) {
    Seq s(max);
    s.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) s[i] = K::make(from + static_cast<int>(i));
    return s;
  }
  // Compares length and elements only; tests that care about the maximum or the buffer check those
  // themselves.
  static bool holds(const Seq& s, CORBA::ULong n, int from = 0) {
    if (s.length() != n) return false;
    for (CORBA::ULong i = 0; i < n; ++i)
      if (!K::same(s[i], K::make(from + static_cast<int>(i)))) return false;
    return true;
  }
  // The bytes of a sequence as the wire has it: `max` first off protocol 1,
  // then the length and `n` elements counted from `from`.
  std::vector<CORBA::Octet> wire(Target& t, CORBA::ULong max, CORBA::ULong len, CORBA::ULong n, int from = 0) {
    auto r = t.encoder(env);
    if (t.protocol() != 1) r->_out().putULong(max);
    r->_out().putULong(len);
    for (CORBA::ULong i = 0; i < n; ++i) K::write(*r, K::make(from + static_cast<int>(i)));
    return qt::bytesOf(*r);
  }

  // Declared first, so it is constructed before the targets and destroyed after them.
  qt::Registrations reg;
  Target p1{1};
  Target p2{2};
  Target* both[2] = {&p1, &p2};
  CORBA::Environment env;
};

using Kinds = ::testing::Types<LongKind, PrinterKind, NlsKind, AnyKind>;
// Each typed test runs for all four kinds. The fixture members are reached through `this->`
// because the base class depends on the type parameter.
TYPED_TEST_SUITE(SequenceKinds, Kinds);

TYPED_TEST(SequenceKinds, EncodesMaximumOnlyOffProtocol1ThenLengthAndElements) {
  for (Target* t : this->both) {
    for (CORBA::ULong n : {0u, 3u}) {
      SCOPED_TRACE("protocol " + std::to_string(t->protocol()) + ", length " + std::to_string(n));
      auto s = this->filled(5, n);
      // With a maximum of 5 the header carries 5 off protocol 1 even when the length is 0, and the
      // unused slots are never sent.
      auto r = t->encoder(this->env);
      s.encodeOp(*r);
      EXPECT_EQ(qt::bytesOf(*r), this->wire(*t, 5, n, n));
    }
  }
}

TYPED_TEST(SequenceKinds, DecodeReplacesTheSequenceWithMaximumEqualToLength) {
  for (Target* t : this->both) {
    SCOPED_TRACE("protocol " + std::to_string(t->protocol()));
    auto r = t->reply(this->wire(*t, 9, 3, 3, 10), this->env);
    auto s = this->filled(6, 2);  // an owned buffer the decode must free
    s.decodeOp(*r);
    EXPECT_EQ(qt::reported(*r), "");
    EXPECT_TRUE(this->holds(s, 3, 10));
    // The maximum follows the 3 elements received, not the sender's 9 nor the 6 the target had
    // before.
    EXPECT_EQ(s.maximum(), 3u);
    EXPECT_EQ(s.release(), 1);

    auto empty = t->reply(this->wire(*t, 4, 0, 0), this->env);
    s.decodeOp(*empty);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.maximum(), 0u);
    // A fresh decode of length 0 gives the buffer up altogether, whereas an in-out decode keeps
    // it.
    EXPECT_EQ(s.buffer(), nullptr);
  }
}

TYPED_TEST(SequenceKinds, DecodeIntoACallerBufferLeavesItToTheCaller) {
  using Seq = typename TypeParam::Seq;
  for (Target* t : this->both) {
    SCOPED_TRACE("protocol " + std::to_string(t->protocol()));
    auto* mine = Seq::allocbuf(4);
    mine[0] = TypeParam::make(50);
    for (bool inout : {false, true}) {
      // The last argument is the release flag: 0 means the sequence only borrows `mine`. The
      // buffer has room for the 2 incoming elements, yet neither kind of decode may write into it
      // or free it, so the test can use it for both rounds.
      Seq s(4, 1, mine, 0);
      auto r = t->reply(this->wire(*t, 2, 2, 2, 20), this->env);
      inout ? s.decodeInOutOp(*r) : s.decodeOp(*r);
      EXPECT_EQ(qt::reported(*r), "");
      EXPECT_NE(s.buffer(), mine);
      EXPECT_EQ(s.release(), 1);
      EXPECT_TRUE(this->holds(s, 2, 20));
      EXPECT_TRUE(TypeParam::same(mine[0], TypeParam::make(50)));
    }
    Seq::freebuf(mine);
  }
}

// One in-out decode: what the sender announces, the state the target starts in, and the state it
// must end in. `refused` means an exception is reported and the old elements stay.
struct InOutCase {
  const char* what;
  CORBA::ULong protocol;
  CORBA::ULong sentMax;  // protocol 2 only
  CORBA::ULong sentLength;
  CORBA::ULong startMax, startLength;
  bool keepsBuffer;
  CORBA::ULong maxAfter;
  bool refused;
};

// The buffer is kept when it has room for both the sent length and, on protocol 2, the sent
// maximum. A sent 4 with length 2 fits a buffer of 5, while a sent 6 does not fit one of 3, so a
// buffer of 6 replaces it. Length 0 keeps the buffer even when the sender's maximum is 7. Length 2
// above a sent maximum of 1 contradicts itself and is refused.
const InOutCase kInOutCases[] = {
    {"shorter into a larger owned buffer", 1, 0, 2, 5, 4, true, 5, false},
    {"longer than the owned buffer", 1, 0, 4, 2, 2, false, 4, false},
    {"fits the buffer, sender's maximum too", 2, 4, 2, 5, 1, true, 5, false},
    {"sender's maximum above ours", 2, 6, 2, 3, 3, false, 6, false},
    {"length zero keeps everything else", 1, 0, 0, 3, 3, true, 3, false},
    {"length zero, protocol 2", 2, 7, 0, 3, 3, true, 3, false},
    {"length above the sent maximum", 2, 1, 2, 3, 3, true, 3, true},
};

TYPED_TEST(SequenceKinds, InOutDecodeReusesOrRenewsTheBuffer) {
  for (const InOutCase& c : kInOutCases) {
    SCOPED_TRACE(c.what);
    Target& t = c.protocol == 1 ? this->p1 : this->p2;
    auto s = this->filled(c.startMax, c.startLength);
    auto* before = s.buffer();
    auto r = t.reply(this->wire(t, c.sentMax, c.sentLength, c.sentLength, 30), this->env);
    s.decodeInOutOp(*r);
    EXPECT_EQ(s.buffer() == before, c.keepsBuffer);
    EXPECT_EQ(s.maximum(), c.maxAfter);
    EXPECT_EQ(s.release(), 1);
    if (c.refused) {
      EXPECT_NE(qt::reported(*r), "");
      // The old elements count from 0 and the sent ones from 30, so a partial overwrite before the
      // refusal would show.
      EXPECT_TRUE(this->holds(s, c.startLength));
    } else {
      EXPECT_EQ(qt::reported(*r), "");
      EXPECT_TRUE(this->holds(s, c.sentLength, 30));
    }
  }
}

TYPED_TEST(SequenceKinds, CountsTheReplyCannotHoldEndInMarshalWithoutAllocating) {
  struct Announce {
    const char* what;
    CORBA::ULong count;
  };
  // The body always holds two elements. Trusting the first count would mean asking for about 16
  // GiB even for 4-byte longs.
  const Announce announced[] = {{"2^32-1 elements", 0xFFFFFFFFu}, {"more than the bytes left", 1000}};
  for (Target* t : this->both) {
    for (const Announce& a : announced) {
      SCOPED_TRACE(std::string(a.what) + ", protocol " + std::to_string(t->protocol()));
      // The count is passed as the maximum too, so on protocol 2 the refusal cannot come from a
      // length above the maximum.
      const auto body = this->wire(*t, a.count, a.count, 2);

      auto fresh = this->filled(3, 3);
      auto r = t->reply(body, this->env);
      // Reset only now, so that building the body and the sequence is not measured along with the
      // decode.
      qt::AllocationWatch::reset();
      fresh.decodeOp(*r);
      EXPECT_LT(qt::AllocationWatch::largest(), 4096u);
      EXPECT_EQ(qt::reported(*r), CORBA::MARSHAL::_id);
      // A failed fresh decode leaves an empty sequence, while the failed in-out decode below keeps
      // its buffer and elements.
      EXPECT_EQ(fresh.length(), 0u);
      EXPECT_EQ(fresh.maximum(), 0u);
      EXPECT_EQ(fresh.buffer(), nullptr);
      EXPECT_EQ(fresh.release(), 1);

      auto inout = this->filled(3, 2);
      auto* buffer = inout.buffer();
      r = t->reply(body, this->env);
      qt::AllocationWatch::reset();
      inout.decodeInOutOp(*r);
      EXPECT_LT(qt::AllocationWatch::largest(), 4096u);
      EXPECT_EQ(qt::reported(*r), CORBA::MARSHAL::_id);
      EXPECT_EQ(inout.buffer(), buffer);
      EXPECT_EQ(inout.maximum(), 3u);
      EXPECT_TRUE(this->holds(inout, 2));
    }
  }
}

TYPED_TEST(SequenceKinds, AHugeSenderMaximumIsNotAllocated) {
  // Protocol 2 only, since protocol 1 sends no maximum. The target has room for 1 and needs 2, so
  // it must allocate, and the new size comes from the length received instead of the claimed
  // maximum.
  auto s = this->filled(1, 1);
  auto r = this->p2.reply(this->wire(this->p2, 0xFFFFFFFFu, 2, 2, 40), this->env);
  qt::AllocationWatch::reset();
  s.decodeInOutOp(*r);
  EXPECT_LT(qt::AllocationWatch::largest(), 4096u);
  EXPECT_EQ(qt::reported(*r), "");
  EXPECT_TRUE(this->holds(s, 2, 40));
  EXPECT_EQ(s.maximum(), 2u);
}

TYPED_TEST(SequenceKinds, LengthAndAssignmentKeepBuffersLargeEnough) {
  using Seq = typename TypeParam::Seq;
  // Shrinking keeps the buffer and the elements past the new length.
  auto s = this->filled(4, 4);
  auto* buffer = s.buffer();
  s.length(2);
  EXPECT_EQ(s.buffer(), buffer);
  EXPECT_EQ(s.maximum(), 4u);
  s.length(4);
  // Growing back within the maximum brings elements 2 and 3 into use again with their old values.
  EXPECT_TRUE(this->holds(s, 4));

  // Growing copies the elements in use into a buffer of exactly n.
  s.length(3);
  s.length(6);
  EXPECT_NE(s.buffer(), buffer);
  EXPECT_EQ(s.maximum(), 6u);
  EXPECT_TRUE(TypeParam::same(s[2], TypeParam::make(2)));

  // Assigning a smaller sequence keeps the larger owned buffer.
  buffer = s.buffer();
  auto small = this->filled(2, 2, 60);
  s = small;
  EXPECT_EQ(s.buffer(), buffer);
  EXPECT_EQ(s.maximum(), 6u);
  EXPECT_TRUE(this->holds(s, 2, 60));

  // A larger source, or a target that does not own its buffer, gets a new one.
  auto big = this->filled(8, 3, 70);
  // The maxima decide, not the lengths: the 3 elements would fit the buffer of 6, but the source's
  // maximum is 8.
  s = big;
  EXPECT_EQ(s.maximum(), 8u);
  EXPECT_TRUE(this->holds(s, 3, 70));
  auto* mine = Seq::allocbuf(9);
  Seq borrowed(9, 0, mine, 0);
  borrowed = small;
  // The borrowed buffer of 9 is large enough, but a sequence that does not own its buffer must not
  // write into it. The new one takes the source's maximum of 2.
  EXPECT_NE(borrowed.buffer(), mine);
  EXPECT_EQ(borrowed.release(), 1);
  EXPECT_EQ(borrowed.maximum(), 2u);
  EXPECT_TRUE(this->holds(borrowed, 2, 60));
  Seq::freebuf(mine);

  // Copies take the source's maximum; self-assignment changes nothing.
  Seq copy(big);
  EXPECT_EQ(copy.maximum(), 8u);
  EXPECT_NE(copy.buffer(), big.buffer());
  EXPECT_TRUE(this->holds(copy, 3, 70));
  buffer = copy.buffer();
  // The cast gives back the same object. Releasing the old buffer before copying from it would
  // lose the elements here.
  copy = static_cast<Seq&>(copy);
  EXPECT_EQ(copy.buffer(), buffer);
  EXPECT_TRUE(this->holds(copy, 3, 70));
}

TYPED_TEST(SequenceKinds, BufferFunctionsHonourTheReleaseFlag) {
  using Seq = typename TypeParam::Seq;
  auto* p = Seq::allocbuf(3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(CORBA::_IT_vecNElems(p), 3u);
  p[2] = TypeParam::make(2);
  // The third argument is the release flag, and with 0 the call does nothing.
  Seq::anyfreebuf(p, 3, 0);  // frees nothing: the buffer stays usable
  EXPECT_TRUE(TypeParam::same(p[2], TypeParam::make(2)));
  Seq::anyfreebuf(p, 0, 1);  // the count comes from the array itself
  Seq::anyfreebuf(nullptr, 3, 1);
  // A request for no elements gives null instead of an empty array, and anyfreebuf accepts null as
  // the line above shows.
  EXPECT_EQ(Seq::allocbuf(0), nullptr);
  void* untyped = Seq::anyallocbuf(2);
  EXPECT_EQ(CORBA::_IT_vecNElems(untyped), 2u);
  Seq::freebuf(static_cast<typename Seq::ElementType*>(untyped));

  // assignbuf frees what it owns and takes the caller's buffer as given.
  auto s = this->filled(3, 3);
  auto* mine = Seq::allocbuf(2);
  s.assignbuf(2, 1, mine, 0);
  EXPECT_EQ(s.buffer(), mine);
  EXPECT_EQ(s.maximum(), 2u);
  EXPECT_EQ(s.length(), 1u);
  EXPECT_EQ(s.release(), 0);
  // This must come before the freebuf below. Afterwards the sequence no longer points at `mine`,
  // so nothing is left holding the freed buffer.
  s.assignbuf(0, 0, nullptr, 1);  // does not free the borrowed buffer
  Seq::freebuf(mine);
}

// ---------------------------------------------------------------- element lifecycle
struct Tracked {
  // Receives the id on default construction and the negated id on destruction, so one list of
  // integers shows both orders.
  static std::vector<int>* log;
  int id;
  Tracked() : id(next()++) {
    if (log) log->push_back(id);
  }
  // A copy keeps the source's id and is not logged, so an unexpected temporary would appear as an
  // extra negative entry when it is destroyed.
  Tracked(const Tracked&) = default;
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() {
    if (log) log->push_back(-id);
  }
  static int& next() {
    // Ids start at 1 because 0 has no negative to tell its destruction from its construction.
    static int n = 1;
    return n;
  }
};
std::vector<int>* Tracked::log = nullptr;

TEST(SequenceElements, BuiltInIndexOrderAndDestroyedFromTheLast) {
  using Seq = QOR::Sequence<Tracked, QOR::ElemCoded>;
  std::vector<int> log;
  Tracked::next() = 1;
  Tracked::log = &log;
  {
    // The length is still 0, yet all three elements up to the maximum are built. The inner scope
    // ends their lives while the log is still attached.
    Seq s(3);
  }
  Tracked::log = nullptr;
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3, -3, -2, -1}));
}

TEST(SequenceLayout, FieldsInTheOrderTheRuntimeReads) {
  using Seq = qt::_IDL_SEQUENCE_PrinterIDL;
  // Standard layout and the absence of a virtual table pointer are what allow the sequence to be
  // read through a plain struct below.
  static_assert(std::is_standard_layout_v<Seq>);
  static_assert(!std::is_polymorphic_v<Seq>);
  // With 4-byte ULong and 8-byte pointers the fields lie at offsets 0, 4, 8 and 16, and padding
  // brings the size to 24. A member added to or reordered in the sequence breaks the match.
  struct Mirror {
    CORBA::ULong maximum, length;
    void* buffer;
    unsigned char release;
  };
  static_assert(sizeof(Seq) == sizeof(Mirror));
  Seq s(4);
  s.length(2);
  const Mirror* m = reinterpret_cast<const Mirror*>(&s);
  EXPECT_EQ(m->maximum, 4u);
  EXPECT_EQ(m->length, 2u);
  EXPECT_EQ(m->buffer, s.buffer());
  EXPECT_EQ(m->release, 1);
}

// ---------------------------------------------------------------- holder
TEST(SeqVar, DeepCopiesAndKeepsItsSequenceWhenGivenAnEmptyHolder) {
  using Seq = qt::_IDL_SEQUENCE_long;
  using Var = QOR::SeqVar<Seq>;
  auto* s = new Seq(4);
  s->length(2);
  (*s)[0] = 11;
  (*s)[1] = 22;
  Var v(s);
  Var copy(v);
  ASSERT_FALSE(!copy);
  EXPECT_NE(copy.ret(), s);
  EXPECT_EQ(copy->length(), 2u);
  EXPECT_EQ(copy[1], 22);
  // Indexing the holder reaches its own sequence, so the change must not appear in v.
  copy[1] = 23;
  EXPECT_EQ(v[1], 22);

  Var empty;
  EXPECT_TRUE(!empty);
  // Copying an empty holder gives another empty one, without trying to copy a sequence that is not
  // there.
  Var fromEmpty(empty);
  EXPECT_TRUE(!fromEmpty);
  v = empty;  // keeps the held sequence
  EXPECT_EQ(v.ret(), s);
  v = copy;
  EXPECT_NE(v.ret(), s);
  EXPECT_EQ(v[1], 23);
  v = v.ret();  // the held pointer: nothing happens
  EXPECT_EQ(v[0], 11);

  Seq byValue = v.in();
  EXPECT_NE(byValue.buffer(), v->buffer());
  Seq& ref = v;
  EXPECT_EQ(&ref, v.ret());
  // The holder's own pointer: the caller frees the sequence and nulls the slot, so the destructor
  // finds nothing to delete again.
  Seq*& slot = v.out();
  delete slot;
  slot = nullptr;
  EXPECT_TRUE(!v);
}

}  // namespace
