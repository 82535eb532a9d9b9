// Records: field codecs, the any-support dispatch, the holder.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using qt::Target;

// A record that reports what the ORB asked of it.
struct Probe {
  // Static because anySupport creates and destroys Probes on its own and has no instance to hand a
  // log to. While it is null, nothing is recorded.
  static std::vector<std::string>* log;
  int id = 0;
  Probe() { note("ctor"); }
  // Logged under its own word, so copy construction can be told from default construction followed
  // by assignment, which the assign test expects.
  Probe(const Probe& o) : id(o.id) { note("copy"); }
  Probe& operator=(const Probe& o) {
    id = o.id;
    note("assign");
    return *this;
  }
  // The id in the entry shows which record died, and so the order in which an array is destroyed.
  ~Probe() { note("dtor " + std::to_string(id)); }
  // The three codecs touch neither the record nor the request, so the fixture can pass a
  // default-built Request.
  void encodeOp(CORBA::Request&) const { note("encodeOp"); }
  void decodeOp(CORBA::Request&) { note("decodeOp"); }
  void decodeInOutOp(CORBA::Request&) { note("decodeInOutOp"); }
  static void note(const std::string& s) {
    if (log) log->push_back(s);
  }
};
std::vector<std::string>* Probe::log = nullptr;

class AnySupport : public ::testing::Test {
 protected:
  void SetUp() override { Probe::log = &log; }
  // The log vector belongs to the fixture, so the static pointer has to be cleared before the
  // fixture goes away.
  void TearDown() override { Probe::log = nullptr; }
  // Clearing the log first means each expectation sees the effects of this one call, not those of
  // the Probes a test built beforehand. `value` is a reference because anySupport stores the
  // address of a record or array it allocates there. What the returned pointer means depends on
  // the flag: the target for an assignment, a size for _ANY_SIZEOF, null for the codecs.
  void* call(int flags, void*& value, void* target = nullptr, CORBA::ULong n = 0) {
    log.clear();
    return QOR::anySupport<Probe>(req, value, target, CORBA::Flags(flags), n);
  }
  std::vector<std::string> log;
  CORBA::Request req;
};

TEST_F(AnySupport, CodecFlagsDecodeIntoTheGivenRecordOrANewOne) {
  struct Case {
    int flags;
    std::string op;
  };
  // A flag word of 0 decodes just as ARG_OUT does. The combined rows check precedence: ARG_IN with
  // _ANY_DELETE must encode and must not delete, which would be fatal here because the record
  // lives on the stack.
  const Case cases[] = {
      {CORBA::ARG_INOUT, "decodeInOutOp"},
      {CORBA::ARG_IN, "encodeOp"},
      {CORBA::ARG_OUT, "decodeOp"},
      {0, "decodeOp"},
      // The first bit found in the fixed order decides.
      {CORBA::ARG_IN | CORBA::_ANY_DELETE, "encodeOp"},
      {CORBA::ARG_OUT | CORBA::_ANY_ASSIGN, "decodeOp"},
      {CORBA::ARG_INOUT | CORBA::INV_NO_RESPONSE, "decodeInOutOp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Probe existing;
    void* value = &existing;
    EXPECT_EQ(call(c.flags, value), nullptr);
    EXPECT_EQ(value, &existing);
    // One entry only: no constructor or destructor ran, so the record handed in was used in place.
    EXPECT_EQ(log, std::vector<std::string>{c.op});
    // Encoding needs a record to read from, so the null case below applies to the decoding rows
    // only.
    if (c.op == "encodeOp") continue;

    value = nullptr;
    EXPECT_EQ(call(c.flags, value), nullptr);
    ASSERT_NE(value, nullptr);
    // With a null value anySupport builds a record first, decodes into it and leaves its address
    // in `value`. The caller then owns it, hence the delete.
    EXPECT_EQ(log, (std::vector<std::string>{"ctor", c.op}));
    delete static_cast<Probe*>(value);
  }
}

TEST_F(AnySupport, AssignCopiesIntoTheTargetUnlessItIsTheValue) {
  Probe source;
  source.id = 7;
  void* value = &source;

  Probe dest;
  EXPECT_EQ(call(CORBA::_ANY_ASSIGN, value, &dest), &dest);
  EXPECT_EQ(log, std::vector<std::string>{"assign"});
  EXPECT_EQ(dest.id, 7);

  // Here the target is the value itself: the address still comes back, but no assignment runs.
  EXPECT_EQ(call(CORBA::_ANY_ASSIGN, value, &source), &source);
  EXPECT_TRUE(log.empty());

  // Without a target a new record is default-built and then assigned, never copy-constructed, and
  // the caller has to delete it.
  auto* fresh = static_cast<Probe*>(call(CORBA::_ANY_ASSIGN, value, nullptr));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"ctor", "assign"}));
  EXPECT_EQ(fresh->id, 7);
  delete fresh;
}

TEST_F(AnySupport, DeleteDestroysInPlaceWithATargetAndDeletesWithout) {
  // In place: storage the ORB owns. Freeing it would be caught by the sanitizer.
  alignas(Probe) unsigned char storage[sizeof(Probe)];
  auto* inPlace = new (storage) Probe();
  inPlace->id = 3;
  void* value = inPlace;
  // The non-null target is what asks for destruction in place: the destructor runs but the memory
  // is not freed.
  EXPECT_EQ(call(CORBA::_ANY_DELETE, value, storage), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"dtor 3"});

  auto* heap = new Probe();
  heap->id = 4;
  value = heap;
  EXPECT_EQ(call(CORBA::_ANY_DELETE, value, nullptr), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"dtor 4"});

  value = nullptr;
  EXPECT_EQ(call(CORBA::_ANY_DELETE, value, nullptr), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(AnySupport, SizeAndVectorsAndUnknownFlags) {
  void* value = nullptr;
  // The size comes back disguised as a pointer, so it is converted to an integer and never
  // dereferenced. No Probe is built to find it.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(call(CORBA::_ANY_SIZEOF, value)), sizeof(Probe));
  EXPECT_TRUE(log.empty());

  EXPECT_EQ(call(CORBA::_ANY_VECTOR_ALLOCATE, value, nullptr, 3), nullptr);
  ASSERT_NE(value, nullptr);
  // The element count is kept with the array, which is why the vector delete below can be called
  // without one.
  EXPECT_EQ(CORBA::_IT_vecNElems(value), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"ctor", "ctor", "ctor"}));
  auto* records = static_cast<Probe*>(value);
  // Numbering the records 1 to 3 makes the order of destruction visible: the log must read 3, 2,
  // 1.
  for (int i = 0; i < 3; ++i) records[i].id = i + 1;

  EXPECT_EQ(call(CORBA::_ANY_VECTOR_DELETE, value), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"dtor 3", "dtor 2", "dtor 1"}));

  void* none = nullptr;
  EXPECT_EQ(call(CORBA::_ANY_VECTOR_DELETE, none), nullptr);
  // Flags with no meaning for records do nothing at all, unlike a flag word of 0, which decodes.
  // INV_NO_RESPONSE is harmless next to ARG_INOUT above and has no effect alone.
  for (int unknown : {static_cast<int>(CORBA::INV_NO_RESPONSE), 0x200, 0x4000}) {
    Probe p;
    value = &p;
    EXPECT_EQ(call(unknown, value), nullptr);
    EXPECT_EQ(value, &p);
    EXPECT_TRUE(log.empty()) << unknown;
  }
}

// ---------------------------------------------------------------- field codecs
struct Scalars {
  // The scalar and enumeration fields start at zero and the test sends a nonzero value for each,
  // so a decode that skipped one would fail its comparison.
  CORBA::Long l{};
  CORBA::ULong ul{};
  CORBA::Short s{};
  CORBA::UShort us{};
  CORBA::Float f{};
  CORBA::Double d{};
  CORBA::Octet o{};
  qt::AsciiFormatIDL mode{};
  qt::StreamError error{};
  CORBA::String_mgr label;
  qt::_IDL_SEQUENCE_long values;
  // The wire carries values without field names, so this order and the order in `decode` must stay
  // the same. Moving a field in one of them alone makes later reads take the wrong bytes.
  void encodeOp(CORBA::Request& r) const {
    QOR::encodeField(r, l);
    QOR::encodeField(r, ul);
    QOR::encodeField(r, s);
    QOR::encodeField(r, us);
    QOR::encodeField(r, f);
    QOR::encodeField(r, d);
    QOR::encodeField(r, o);
    QOR::encodeField(r, mode);
    QOR::encodeField(r, error);
    QOR::encodeField(r, label);
    QOR::encodeField(r, values);
  }
  template <bool InOut>
  void decode(CORBA::Request& r) {
    // The overload is picked from each field's type. InOut is tested by a plain conditional, so
    // both functions must compile for each field type, whichever one runs.
    auto one = [&r](auto& f) { InOut ? QOR::decodeInOutField(r, f) : QOR::decodeField(r, f); };
    one(l);
    one(ul);
    one(s);
    one(us);
    one(f);
    one(d);
    one(o);
    one(mode);
    one(error);
    one(label);
    one(values);
  }
};

TEST(RecordFields, TravelInDeclarationOrderInTheirWireForms) {
  Target t1(1), t2(2);
  for (Target* t : {&t1, &t2}) {
    SCOPED_TRACE(t->protocol());
    CORBA::Environment env;
    Scalars v;
    v.l = -5;
    // Chosen to expose a signed read: this value would come back as -16, and 65000 in the unsigned
    // short as -536. The floating-point values below are exact in binary, so they can be compared
    // for equality.
    v.ul = 0xFFFFFFF0u;
    v.s = -2;
    v.us = 65000;
    v.f = 1.5f;
    v.d = -2.25;
    v.o = 0xAB;
    v.mode = qt::ASCII_MAC;
    v.error = qt::StreamError::Denied;
    v.label = "label";
    v.values.length(2);
    v.values[0] = 1;
    v.values[1] = 2;
    auto enc = t->encoder(env);
    v.encodeOp(*enc);

    // The expected bytes are written by hand into a second encoder of the same target, so a
    // difference can come only from the field codecs.
    auto exp = t->encoder(env);
    CORBA::CdrWriter& w = exp->_out();
    w.putLong(-5);
    w.putULong(0xFFFFFFF0u);
    w.putShort(-2);
    w.putUShort(65000);
    w.putFloat(1.5f);
    w.putDouble(-2.25);
    w.putOctet(0xAB);
    w.putULong(3);  // enumerations as unsigned longs
    w.putULong(2);
    w.putString("label");
    // Off protocol 1 a sequence sends its maximum before its length. length(2) on an empty
    // sequence also made the maximum 2, so the same number appears twice.
    if (t->protocol() != 1) w.putULong(2);
    w.putULong(2);
    w.putLong(1);
    w.putLong(2);
    EXPECT_EQ(qt::bytesOf(*enc), qt::bytesOf(*exp));

    for (bool inout : {false, true}) {
      auto r = t->reply(qt::bytesOf(*enc), env);
      Scalars back;
      // A text longer than the one sent, so leftovers of the old value would show after either
      // kind of decode.
      back.label = "old text";
      inout ? back.decode<true>(*r) : back.decode<false>(*r);
      EXPECT_EQ(qt::reported(*r), "");
      EXPECT_EQ(back.l, -5);
      EXPECT_EQ(back.ul, 0xFFFFFFF0u);
      EXPECT_EQ(back.s, -2);
      EXPECT_EQ(back.us, 65000);
      EXPECT_EQ(back.f, 1.5f);
      EXPECT_EQ(back.d, -2.25);
      EXPECT_EQ(back.o, 0xAB);
      EXPECT_EQ(back.mode, qt::ASCII_MAC);
      EXPECT_EQ(back.error, qt::StreamError::Denied);
      EXPECT_STREQ(back.label, "label");
      ASSERT_EQ(back.values.length(), 2u);
      EXPECT_EQ(back.values[1], 2);
    }
  }
}

TEST(RecordFields, AnEnumerationValueOutsideItsEnumeratorsIsKeptAsSent) {
  Target t(1);
  CORBA::Environment env;
  CORBA::CdrWriter w;
  w.putULong(77);
  auto r = t.reply(w.bytes(), env);
  qt::AsciiFormatIDL mode = qt::ASCII_DOS;
  QOR::decodeField(*r, mode);
  // Decoding does not check the range: 77 names no enumerator and still replaces the starting
  // value unchanged.
  EXPECT_EQ(static_cast<CORBA::ULong>(mode), 77u);
}

TEST(RecordFields, StringMembersTakeWhatTheRuntimeDecodes) {
  Target t(2);
  CORBA::Environment env;
  CORBA::CdrWriter w;
  w.putString("alpha");
  w.putString("beta");
  w.putString("");
  auto r = t.reply(w.bytes(), env);

  // In place: the member's text is handed over and replaced by the decoded one.
  qt::PrinterIDL p;
  p.name = "a much longer old name than the new one";
  p.description = "d";
  // The three members start out differently, one longer than its new text, one shorter and one
  // unset. The empty string must arrive as "" and not as null.
  p.decodeInOutOp(*r);
  EXPECT_EQ(qt::reported(*r), "");
  EXPECT_STREQ(p.name, "alpha");
  EXPECT_STREQ(p.description, "beta");
  EXPECT_STREQ(p.type, "");

  // A truncated reply: the member adopts what it got, null for a failed read.
  CORBA::CdrWriter cut;
  cut.putString("only");
  auto bad = t.reply(cut.bytes(), env);
  qt::PrinterIDL q;
  q.type = "stale";
  // The body ends after the first string, yet decodeOp goes on through the remaining members. Both
  // failed reads store null, so the old "stale" text does not survive.
  q.decodeOp(*bad);
  EXPECT_STREQ(q.name, "only");
  EXPECT_EQ(q.description.in(), nullptr);
  EXPECT_EQ(q.type.in(), nullptr);
  EXPECT_EQ(qt::reported(*bad), CORBA::MARSHAL::_id);
}

TEST(RecordFields, NlsStringTravelsAsItsOctetSequence) {
  Target t1(1), t2(2);
  for (Target* t : {&t1, &t2}) {
    CORBA::Environment env;
    qt::NlsString n = qt::nls("abc");
    auto enc = t->encoder(env);
    n.encodeOp(*enc);
    auto exp = t->encoder(env);
    // The record adds nothing around its single field, so encoding the field alone must give the
    // same bytes.
    n.utf8String.encodeOp(*exp);
    EXPECT_EQ(qt::bytesOf(*enc), qt::bytesOf(*exp));
    const auto bytes = qt::bytesOf(*enc);
    // The encoding ends with the three letters themselves; no terminating zero follows, as one
    // would after a CORBA string.
    const std::vector<CORBA::Octet> tail(bytes.end() - 3, bytes.end());
    EXPECT_EQ(tail, (std::vector<CORBA::Octet>{0x61, 0x62, 0x63}));
  }
}

// ---------------------------------------------------------------- holder
TEST(RecordVar, DeepCopiesAndKeepsItsRecordWhenGivenAnEmptyHolder) {
  using Var = QOR::RecordVar<qt::PrinterIDL>;
  auto* p = new qt::PrinterIDL;
  p->name = "first";
  // The holder takes over the record, so `p` is used below only for comparing addresses.
  Var v(p);
  Var copy(v);
  ASSERT_FALSE(!copy);
  EXPECT_NE(copy.ret(), p);
  EXPECT_STREQ(copy->name, "first");
  copy->name = "changed";
  EXPECT_STREQ(v->name, "first");

  Var empty;
  v = empty;
  EXPECT_EQ(v.ret(), p);
  // Assigning a filled holder copies its record, and v no longer holds `p`.
  v = copy;
  EXPECT_NE(v.ret(), p);
  EXPECT_STREQ(v->name, "changed");
  // Assigning the pointer already held must not free the record, or the next line would read freed
  // memory.
  v = v.ret();
  EXPECT_STREQ(v->name, "changed");

  qt::PrinterIDL byValue = v.in();
  EXPECT_STREQ(byValue.name, "changed");
  EXPECT_NE(byValue.name.in(), v->name.in());
  qt::PrinterIDL& ref = v;
  EXPECT_EQ(&ref, v.ret());
  v = new qt::PrinterIDL;  // the old record goes
  EXPECT_EQ(v->name.in(), nullptr);
  // out() exposes the holder's own pointer with the record still in it. The caller deletes the
  // record and then nulls the slot, otherwise the holder's destructor would delete it a second
  // time.
  qt::PrinterIDL*& slot = v.out();
  delete slot;
  slot = nullptr;
  EXPECT_TRUE(!v);
}

}  // namespace
