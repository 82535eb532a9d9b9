// Binding, narrowing, any insertion and extraction, and the factory bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol_fixture.h"

namespace {

class InterfaceTest : public ProtocolFixture {
 protected:
  TDerived* derived(const char* key) {
    CORBA::Environment env;
    TDerived* d = QOR::bind<TDerived>(key, "peer-p1", env);
    EXPECT_FALSE(env);
    EXPECT_NE(d, nullptr);
    return d;
  }
  static CORBA::ULong refs(CORBA::Object* o) { return o->_refCount(); }
  static CORBA::Environment& defEnv() { return CORBA::IT_chooseDefaultEnv(); }
};

TEST_F(InterfaceTest, BindMakesAProxyOfTheInterfaceForTheMarker) {
  CORBA::Environment env;
  const CORBA::Context ctx(nullptr);
  TBase* p = QOR::bind<TBase>("marker-x", "peer-p2", ctx, env);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->_pptr(), nullptr);
  EXPECT_EQ(p->_pptr()->_reference().key, "marker-x");
  EXPECT_EQ(p->_pptr()->_object(), static_cast<void*>(p));
  EXPECT_FALSE(p->_get_isNull());
  CORBA::release(p);
}

TEST_F(InterfaceTest, NarrowUpAndAcross) {
  TDerived* d = derived("d");
  CORBA::Object* dObj = QOR::objectOf(d);
  CORBA::Object* bObj = QOR::objectOf(m_p1);
  struct Case {
    const char* name;
    CORBA::Object* obj;
    void* (*narrow)(CORBA::Object*, CORBA::Environment&);
    void* expected;
  } cases[] = {
      {"derived to base", dObj, [](CORBA::Object* o, CORBA::Environment& e) -> void* {
         return QOR::narrow<TBase>(o, e);
       }, static_cast<TBase*>(d)},
      {"derived to itself", dObj, [](CORBA::Object* o, CORBA::Environment& e) -> void* {
         return QOR::narrow<TDerived>(o, e);
       }, d},
      {"base to derived", bObj, [](CORBA::Object* o, CORBA::Environment& e) -> void* {
         return QOR::narrow<TDerived>(o, e);
       }, nullptr},
      {"base to unrelated", bObj, [](CORBA::Object* o, CORBA::Environment& e) -> void* {
         return QOR::narrow<TOther>(o, e);
       }, nullptr},
      {"nil", nullptr, [](CORBA::Object* o, CORBA::Environment& e) -> void* {
         return QOR::narrow<TBase>(o, e);
       }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CORBA::Environment env;
    const CORBA::ULong before = c.obj ? refs(c.obj) : 0;
    void* r = c.narrow(c.obj, env);
    EXPECT_EQ(r, c.expected);
    EXPECT_FALSE(env) << "a failed narrow reports nothing: " << env.exception_id();
    if (c.obj) {
      EXPECT_EQ(refs(c.obj), before + (r ? 1 : 0));
    }
    if (r) CORBA::release(c.obj);
  }
  CORBA::release(dObj);
}

TEST_F(InterfaceTest, NarrowClearsOnlyTheBadCastException) {
  struct Case {
    const char* name;
    CORBA::SystemException* held;
    bool cleared;
  };
  const Case cases[] = {
      {"BAD_PARAM 10023", new CORBA::BAD_PARAM(CORBA::MINOR_BAD_CAST), true},
      {"BAD_PARAM, another minor", new CORBA::BAD_PARAM(1), false},
      {"another exception with minor 10023", new CORBA::MARSHAL(CORBA::MINOR_BAD_CAST), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CORBA::Environment env;
    env = c.held;
    TBase* r = QOR::narrow<TBase>(QOR::objectOf(m_p1), env);
    EXPECT_EQ(r, m_p1);  // the cast itself succeeds
    EXPECT_EQ(!env, c.cleared);
    CORBA::release(r);
  }
}

TEST_F(InterfaceTest, DuplicateAndReleaseOfNull) {
  CORBA::Environment env;
  EXPECT_EQ(QOR::duplicate<TBase>(nullptr, env), nullptr);
  TBase nullProxy;
  EXPECT_EQ(QOR::duplicate(&nullProxy, env), nullptr);
  QOR::release<TBase>(nullptr, env);
  EXPECT_FALSE(env);
  EXPECT_EQ(QOR::duplicate(m_p1, env), m_p1);
  EXPECT_EQ(refs(m_p1), 2u);
  QOR::release(m_p1, env);
  EXPECT_EQ(refs(m_p1), 1u);
}

TEST_F(InterfaceTest, AnyCarriesACountedReference) {
  CORBA::any a;
  {
    TBase* mine = TBase::_duplicate(m_p1, defEnv());
    QOR::insertRef(a, mine);
    CORBA::release(mine);  // the any keeps its own count
  }
  EXPECT_TRUE(a.containsType(_tc_TBaseRef));
  TBase* out = nullptr;
  ASSERT_TRUE(QOR::extractRef(a, out));
  EXPECT_EQ(out, m_p1);
  CORBA::release(out);

  CORBA::any copy(a);
  TBase* fromCopy = nullptr;
  EXPECT_TRUE(QOR::extractRef(copy, fromCopy));
  EXPECT_EQ(fromCopy, m_p1);
  CORBA::release(fromCopy);

  TDerived* asDerived = nullptr;
  EXPECT_FALSE(QOR::extractRef(a, asDerived));  // another type code
  EXPECT_EQ(asDerived, nullptr);
}

TEST_F(InterfaceTest, AnyExtractionOfNilAndOfAnotherInterface) {
  {
    CORBA::any a;
    QOR::insertRef<TBase>(a, nullptr);
    TBase* out = m_p1;
    EXPECT_TRUE(QOR::extractRef(a, out));  // a nil of the right type
    EXPECT_EQ(out, nullptr);
  }
  {
    // The right type code around a reference the interface does not have.
    CORBA::any a;
    CORBA::Object** cell = new CORBA::Object*(QOR::objectOf(TBase::_duplicate(m_p1, defEnv())));
    a.replace(_tc_TDerivedRef, cell, 1, defEnv());
    TDerived* out = nullptr;
    EXPECT_FALSE(QOR::extractRef(a, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(defEnv());
  }
  {
    CORBA::any a;
    a <<= CORBA::Long(3);
    TBase* out = m_p1;
    EXPECT_FALSE(QOR::extractRef(a, out));
    EXPECT_EQ(out, m_p1);  // left alone
  }
  EXPECT_EQ(refs(m_p1), 1u);
}

TEST_F(InterfaceTest, FactoryCastsUpAlongTheChain) {
  TDerived* d = derived("d");
  CORBA::Environment env;
  struct Case {
    const char* name;
    void* expected;
  } cases[] = {{"TDerived", d},
               {"TBase", static_cast<TBase*>(d)},
               {"CORBA::Object", QOR::objectOf(d)},
               {"TOther", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_factories.derived.IT_castUp(d, c.name, env), c.expected);
    env.clear();
  }
  EXPECT_EQ((QOR::toBase<TDerived, TBase>(nullptr)), nullptr);
  EXPECT_EQ(QOR::getBase<TDerived>(nullptr), nullptr);
  EXPECT_EQ(QOR::getBase<TDerived>(d), QOR::objectOf(d));
  EXPECT_TRUE(QOR::isNamed<TDerived>("TDerived", env));
  EXPECT_FALSE(QOR::isNamed<TDerived>("TBase", env));

  CORBA::_IDL_SEQUENCE_string list;
  m_factories.derived.baseInterfaces(list);
  ASSERT_EQ(list.length(), 3u);
  EXPECT_STREQ(list[0], "TDerived");
  EXPECT_STREQ(list[1], "TBase");
  EXPECT_STREQ(list[2], "CORBA::Object");
  CORBA::release(QOR::objectOf(d));
}

TEST_F(InterfaceTest, FactoryMakesProxiesOfItsOwnClass) {
  CORBA::Environment env;
  const CORBA::ObjectReferenceImpl ref = peer(1).reference("TDerived", "k");
  CORBA::ProxyFactory& f = m_factories.derived;
  void* p = f.New(&ref, env);
  ASSERT_NE(p, nullptr);
  TDerived* d = static_cast<TDerived*>(p);
  EXPECT_EQ(f.pptr(p), QOR::objectOf(d)->_pptr());
  EXPECT_EQ(d->_pptr()->_object(), p);
  CORBA::Object* o = f.NewObject(&ref, env);
  ASSERT_NE(o, nullptr);
  EXPECT_NE(dynamic_cast<TDerived*>(o), nullptr);
  CORBA::release(o);
  CORBA::release(QOR::objectOf(d));
}

TEST_F(InterfaceTest, DispatchersRefuseWithTheirOwnInterface) {
  TDerived* d = derived("d");
  struct Case {
    const char* name;
    CORBA::PPTR* pptr;
  } cases[] = {{"TBase", m_p1->_pptr()}, {"TDerived", QOR::objectOf(d)->_pptr()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.pptr, nullptr);
    EXPECT_STREQ(c.pptr->_interfaceName(), c.name);
    CORBA::Request req;
    EXPECT_EQ(c.pptr->dispatch(req, 0, nullptr), 0);
    EXPECT_TRUE(req._failed());
  }
  CORBA::release(QOR::objectOf(d));
}

}  // namespace
