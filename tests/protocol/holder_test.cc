// Reference counting of the three holders.
#include <gtest/gtest.h>

#include "protocol_fixture.h"

namespace {

typedef QOR::ObjVar<TBase> TBase_var;
typedef QOR::ObjMgr<TBase> TBase_mgr;
typedef QOR::ObjSeqElem<TBase> TBase_SeqElem;

class HolderTest : public ProtocolFixture {
 protected:
  // A fresh reference with one count, owned by whoever receives it.
  TBase* fresh(const char* key) {
    CORBA::Environment env;
    TBase* p = TBase::_bind(key, "peer-p1", env);
    EXPECT_NE(p, nullptr);
    return p;
  }
  static CORBA::ULong refs(TBase* p) { return static_cast<CORBA::Object*>(p)->_refCount(); }
  static TBase* dup(TBase* p) { return TBase::_duplicate(p, CORBA::IT_chooseDefaultEnv()); }
};

TEST_F(HolderTest, VarAdoptsDuplicatesAndReleases) {
  TBase* a = fresh("a");
  TBase* b = fresh("b");
  {
    TBase_var v(dup(a));  // adopts the duplicate
    EXPECT_EQ(refs(a), 2u);
    TBase_var w(v);
    EXPECT_EQ(refs(a), 3u);
    v = v;  // self-assignment keeps the count
    EXPECT_EQ(refs(a), 3u);
    w = dup(b);  // releases a, adopts b
    EXPECT_EQ(refs(a), 2u);
    EXPECT_EQ(refs(b), 2u);
    TBase* same = dup(b);
    w = same;  // the very pointer it holds: released once, then adopted
    EXPECT_EQ(refs(b), 2u);
    EXPECT_EQ(w.in(), b);
    v = w;  // duplicates b, releases a
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(refs(b), 3u);
    EXPECT_EQ(static_cast<CORBA::Object*>(v), static_cast<CORBA::Object*>(b));
    EXPECT_FALSE(!v);
  }
  EXPECT_EQ(refs(b), 1u);
  CORBA::release(a);
  CORBA::release(b);
}

TEST_F(HolderTest, OutDoesNotReleaseTheOldReference) {
  TBase* a = fresh("a");
  dup(a);
  {
    TBase_var v(a);
    TBase*& slot = v.out();
    EXPECT_EQ(refs(a), 2u);
    slot = nullptr;  // what an out argument does
    EXPECT_EQ(refs(a), 2u);
    EXPECT_TRUE(!v);
    EXPECT_EQ(static_cast<CORBA::Object*>(v), nullptr);
  }
  EXPECT_EQ(refs(a), 2u);
  CORBA::release(a);
  CORBA::release(a);
}

TEST_F(HolderTest, MgrCountsLikeVarAndConvertsToObject) {
  TBase* a = fresh("a");
  {
    TBase_mgr m;
    EXPECT_TRUE(!m);
    EXPECT_EQ(m._getObjPtr(), nullptr);
    m = dup(a);
    EXPECT_EQ(refs(a), 2u);
    m = m;
    EXPECT_EQ(refs(a), 2u);
    TBase_mgr copy(m);
    EXPECT_EQ(refs(a), 3u);
    TBase_var v(dup(a));
    m = v;  // by value: releases, duplicates, the temporary _var releases its own
    EXPECT_EQ(refs(a), 4u);
    TBase_var fromMgr(m);
    EXPECT_EQ(refs(a), 5u);
    EXPECT_EQ(static_cast<CORBA::Object*>(m), static_cast<CORBA::Object*>(a));
    EXPECT_FALSE(!m);
    const CORBA::_mgr& base = m;
    EXPECT_EQ(dynamic_cast<const TBase_mgr&>(base)._getObjPtr(), static_cast<CORBA::Object*>(a));
  }
  EXPECT_EQ(refs(a), 1u);
  CORBA::release(a);
}

TEST_F(HolderTest, SeqElemReleasesOnlyWhenTheSequenceOwns) {
  TBase* a = fresh("a");
  TBase* b = fresh("b");
  TBase* slot = dup(a);
  EXPECT_EQ(refs(a), 2u);

  TBase_SeqElem notOwning(&slot, 0);
  notOwning = dup(b);  // overwrites without releasing a
  EXPECT_EQ(refs(a), 2u);
  EXPECT_EQ(slot, b);

  TBase_SeqElem owning(&slot, 1);
  owning = dup(a);  // releases b's slot count
  EXPECT_EQ(refs(b), 1u);
  EXPECT_EQ(refs(a), 3u);

  TBase_SeqElem sameSlot(&slot, 1);
  owning = sameSlot;  // same slot: duplicate first, then release
  EXPECT_EQ(refs(a), 3u);
  EXPECT_EQ(slot, a);

  TBase_var v(dup(b));
  owning = v;
  EXPECT_EQ(refs(a), 2u);
  EXPECT_EQ(refs(b), 3u);
  TBase_mgr m;
  m = owning;  // mgr from a SeqElem duplicates
  EXPECT_EQ(refs(b), 4u);

  TBase_SeqElem noSlot(nullptr, 1);
  noSlot = owning;  // nothing to store into
  noSlot = v;
  EXPECT_EQ(refs(b), 4u);

  TBase* empty = nullptr;
  TBase_SeqElem emptyElem(&empty, 1);
  EXPECT_TRUE(!emptyElem);
  EXPECT_EQ(static_cast<CORBA::Object*>(emptyElem), nullptr);
  EXPECT_FALSE(!owning);

  owning = static_cast<TBase*>(nullptr);
  EXPECT_EQ(refs(b), 3u);
  CORBA::release(a);
  CORBA::release(a);
  CORBA::release(b);
}

}  // namespace

namespace {

// The conversions generated code and callers lean on resolve without ambiguity
// and agree on the same object.
TEST_F(HolderTest, ConversionsAgree) {
  TBase_var v(fresh("c"));
  const TBase_var& cv = v;
  TBase* raw = v;
  TBase* const& constRef = cv;
  CORBA::Object* obj = v;
  CORBA::Object* constObj = cv;
  EXPECT_EQ(raw, v.in());
  EXPECT_EQ(constRef, v.in());
  EXPECT_EQ(obj, QOR::objectOf(v.in()));
  EXPECT_EQ(constObj, obj);
  EXPECT_FALSE(CORBA::is_nil(v));
  EXPECT_EQ(v->_pptr()->_reference().key, "c");

  TBase_mgr m(v);
  TBase_SeqElem e(&m.inOut(), 0);
  EXPECT_EQ(static_cast<CORBA::Object*>(m), obj);
  EXPECT_EQ(static_cast<CORBA::Object*>(e), obj);
  EXPECT_EQ(e.in(), v.in());
  TBase_var fromElem(e);
  EXPECT_EQ(refs(v.in()), 3u);
}

}  // namespace
