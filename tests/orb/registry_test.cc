// Environments, exceptions, objects, proxy factories and load-time registries.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "test_proxies.h"

using namespace CORBA;
using orbtest::TBase;
using orbtest::TBaseFactory;
using orbtest::TDerived;
using orbtest::TDerivedFactory;

namespace {

// The registration journal, kept empty from here to the end of the scope.
struct KeptJournal {
  KeptJournal() {
    IT_clearRegistrationJournal();
    IT_keepRegistrationJournal(true);
  }
  ~KeptJournal() { IT_keepRegistrationJournal(false); }
};

bool journalHas(const std::string& entry) {
  const auto& j = IT_registrationJournal();
  return std::find(j.begin(), j.end(), entry) != j.end();
}

TEST(Environment, OwnsOneExceptionAndFreesTheOldOnAssignment) {
  Environment env;
  EXPECT_FALSE(env);
  EXPECT_EQ(env.exception_id(), nullptr);
  env = new MARSHAL(3);
  env = new BAD_PARAM(MINOR_BAD_CAST);  // the MARSHAL is freed (ASan would tell)
  ASSERT_TRUE(env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::BAD_PARAM");
  EXPECT_EQ(std::strlen(env.exception_id()), 25u);
  SystemException* se = SystemException::_narrow(env.exception());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->minor(), MINOR_BAD_CAST);
  EXPECT_EQ(UserException::_narrow(env.exception()), nullptr);
  env.exception_free();
  EXPECT_FALSE(env);
  env = new UserException("M::E");  // freed by the destructor
  EXPECT_NE(UserException::_narrow(env.exception()), nullptr);
}

TEST(Environment, RaiserAnswersTheGivenOrTheThreadDefault) {
  Environment mine;
  EnvExcRaiser raiser;
  EXPECT_EQ(&raiser.registerEnv(&mine), &mine);
  EXPECT_EQ(&raiser.registerEnv(nullptr), &IT_chooseDefaultEnv());
  Environment* other = nullptr;
  std::thread([&] { other = &IT_chooseDefaultEnv(); }).join();
  EXPECT_NE(other, &IT_chooseDefaultEnv());
}

TEST(Exception, IdTextIsOwnedAndCopied) {
  std::string id = "Scope::Thing";
  UserException* e = new UserException(id.c_str());
  id = "overwritten";
  EXPECT_STREQ(e->id(), "Scope::Thing");
  Exception* c = e->copy();
  delete e;
  EXPECT_STREQ(c->id(), "Scope::Thing");
  EXPECT_EQ(c->_kind(), USER_EXCEPTION);
  delete c;
}

TEST(Exception, SystemExceptionsByWireIdOrIdentifier) {
  struct Case {
    const char* name;
    const char* id;
  };
  const Case cases[] = {
      {"IDL:omg.org/CORBA/MARSHAL:1.0", "CORBA::StExcep::MARSHAL"},
      {"CORBA::StExcep::MARSHAL", "CORBA::StExcep::MARSHAL"},
      {"IDL:omg.org/CORBA/BAD_PARAM:1.0", "CORBA::StExcep::BAD_PARAM"},
      {"IDL:omg.org/CORBA/COMM_FAILURE:1.0", "CORBA::StExcep::COMM_FAILURE"},
      {"IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", "CORBA::StExcep::OBJECT_NOT_EXIST"},
      {"IDL:omg.org/CORBA/BAD:1.0", "IDL:omg.org/CORBA/BAD:1.0"},
      {"IDL:vendor/Other:1.0", "IDL:vendor/Other:1.0"},
  };
  for (const Case& c : cases) {
    SystemException* e = IT_makeSystemException(c.name, 10601, COMPLETED_MAYBE);
    EXPECT_STREQ(e->id(), c.id) << c.name;
    EXPECT_EQ(e->minor(), 10601u);
    EXPECT_EQ(e->completed(), COMPLETED_MAYBE);
    Exception* copy = e->copy();
    EXPECT_STREQ(copy->id(), c.id);
    delete copy;
    delete e;
  }
  SystemException* m = IT_makeSystemException("CORBA::StExcep::MARSHAL", 0, COMPLETED_NO);
  EXPECT_NE(dynamic_cast<MARSHAL*>(m), nullptr);
  EXPECT_THROW(m->_throwit(), MARSHAL);
  delete m;
}

TEST(Object, CountsAndDeletesAtZero) {
  static int destroyed;
  struct Counted : Object {
    Counted() : Object(0) {}
    ~Counted() override { ++destroyed; }
  };
  destroyed = 0;
  Environment env;
  Counted* o = new Counted;
  EXPECT_EQ(o->_refCount(), 1u);
  EXPECT_EQ(o->__duplicate(env), o);
  EXPECT_EQ(o->_refCount(), 2u);
  release(o, env);
  EXPECT_EQ(destroyed, 0);
  release(o);
  EXPECT_EQ(destroyed, 1);
  release(nullptr);
  EXPECT_TRUE(is_nil(nullptr));
  Object nullObject;
  EXPECT_TRUE(is_nil(&nullObject));
}

TEST(Object, CopyGetsItsOwnPlainProxyPointer) {
  ObjectReferenceImpl ref("IDL:TBase:1.0", "h", 0, "k");
  TBase original(&ref);
  EXPECT_FALSE(original._get_isNull());
  Object copy(static_cast<const Object&>(original));
  ASSERT_NE(copy._pptr(), nullptr);
  EXPECT_NE(copy._pptr(), original._pptr());
  EXPECT_EQ(copy._pptr()->_reference().key, "k");
  EXPECT_STREQ(copy._pptr()->_interfaceName(), "TBase");
  EXPECT_FALSE(copy._get_isNull());
  Object nil;
  Object nilCopy(nil);
  EXPECT_TRUE(nilCopy._get_isNull());
  EXPECT_EQ(nilCopy._pptr(), nullptr);
}

TEST(Pptr, PlainDispatchRefusesAndIsOkOnlyWhenNothingIsAttached) {
  PPTR p("marker", nullptr, nullptr, 1);
  p._setInterfaceName("QORThing");
  Request r;
  EXPECT_EQ(p.dispatch(r, 0, nullptr), 0);
  Environment env;
  r.checkEnv(env);
  ASSERT_NE(SystemException::_narrow(env.exception()), nullptr);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::NO_IMPLEMENT");
  EXPECT_TRUE(PPTR::isOK(nullptr, "X"));
  EXPECT_FALSE(PPTR::isOK(&p, "X"));
  EXPECT_EQ(p._reference().key, "marker");
}

TEST(ProxyFactory, RegistersWhileAliveLatestWinsCopiesDoNot) {
  KeptJournal kept;
  EXPECT_EQ(ProxyFactory::find("TBase"), nullptr);
  {
    TBaseFactory first;
    EXPECT_EQ(ProxyFactory::find("TBase"), &first);
    {
      TBaseFactory second;
      TBaseFactory copy(first);
      EXPECT_EQ(ProxyFactory::find("TBase"), &second);
      auto all = ProxyFactory::registered();
      ASSERT_GE(all.size(), 2u);
      EXPECT_EQ(all[all.size() - 2], &first);
      EXPECT_EQ(all.back(), &second);
    }
    EXPECT_EQ(ProxyFactory::find("TBase"), &first);
  }
  EXPECT_EQ(ProxyFactory::find("TBase"), nullptr);
  const std::vector<std::string> expect = {"+ProxyFactory TBase", "+ProxyFactory TBase",
                                           "-ProxyFactory TBase", "-ProxyFactory TBase"};
  EXPECT_EQ(IT_registrationJournal(), expect);
}

TEST(ProxyFactory, BaseInterfacesAndCastUp) {
  TBaseFactory base;
  TDerivedFactory derived;
  _IDL_SEQUENCE_string list;
  derived.baseInterfaces(list);
  ASSERT_EQ(list.length(), 3u);
  EXPECT_STREQ(list[0], "TDerived");
  EXPECT_STREQ(list[1], "TBase");
  EXPECT_STREQ(list[2], "CORBA::Object");
  EXPECT_STREQ(derived.interfaceName(), "TDerived");

  Environment env;
  ObjectReferenceImpl ref("IDL:TDerived:1.0", "h", 0, "k");
  TDerived* d = static_cast<TDerived*>(derived.New(&ref, env));
  EXPECT_EQ(derived.IT_castUp(d, "TBase", env), static_cast<TBase*>(d));
  EXPECT_EQ(derived.IT_castUp(d, "CORBA::Object", env), static_cast<Object*>(d));
  EXPECT_FALSE(env);
  EXPECT_EQ(derived.IT_castUp(d, "Unrelated", env), nullptr);
  ASSERT_TRUE(env);
  EXPECT_EQ(SystemException::_narrow(env.exception())->minor(), MINOR_BAD_CAST);
  release(d);
}

TEST(Factory, NewBuildsTheReferenceOrReportsNoFactory) {
  Environment env;
  Context ctx;
  EXPECT_EQ(Factory::New("k", env, ctx, "host", "Nobody::Here", "Nobody::Here"), nullptr);
  ASSERT_TRUE(env);
  EXPECT_STREQ(env.exception_id(), "CORBA::StExcep::INV_OBJREF");
  EXPECT_EQ(SystemException::_narrow(env.exception())->minor(), MINOR_NO_FACTORY);
  env.exception_free();

  TBaseFactory f;
  TBase* b = static_cast<TBase*>(Factory::New("theKey", env, ctx, "theHost", "TBase", "TBase"));
  ASSERT_NE(b, nullptr);
  const ObjectReferenceImpl& ref = b->_pptr()->_reference();
  EXPECT_EQ(ref.repoId, "IDL:TBase:1.0");
  EXPECT_EQ(ref.host, "theHost");
  EXPECT_EQ(ref.port, 0);
  EXPECT_EQ(ref.key, "theKey");
  release(b);
  EXPECT_EQ(ObjectReferenceImpl("IDL:A/B:1.0", "", 0, "").interfaceName(), "A::B");
  EXPECT_EQ(ObjectReferenceImpl("nonsense", "", 0, "").interfaceName(), "");
}

TEST(Object, CastDownThroughTheMostDerivedFactory) {
  TBaseFactory base;
  TDerivedFactory derived;
  Environment env;
  ObjectReferenceImpl ref("IDL:TDerived:1.0", "h", 0, "k");
  TDerived* d = static_cast<TDerived*>(derived.New(&ref, env));
  Object* o = d;
  EXPECT_EQ(Object::_castDown(o, "TBase", env), static_cast<TBase*>(d));
  EXPECT_EQ(Object::_castDown(o, "TDerived", env), d);
  EXPECT_FALSE(env);
  EXPECT_EQ(Object::_castDown(o, "Other", env), nullptr);
  EXPECT_EQ(SystemException::_narrow(env.exception())->minor(), MINOR_BAD_CAST);
  env.exception_free();
  EXPECT_EQ(Object::_castDown(nullptr, "TBase", env), nullptr);
  Object bare(0);
  EXPECT_EQ(Object::_castDown(&bare, "TBase", env), nullptr);
  EXPECT_FALSE(env);
  release(d);
}

TEST(Registries, LoadTimeObjectsJournalInOrder) {
  KeptJournal kept;
  ImplHandle h1 = IT_implTable::record("QORThing", "IDL:QORThing:1.0");
  ImplHandle h2 = IT_implTable::record("QORThing", "IDL:QORThing:1.0");
  EXPECT_NE(h1, nullptr);
  EXPECT_EQ(h1, h2);  // the same interface recorded again (a reload) shares its record
  {
    IT_InitOrbix init("Unit");
    typeCode tc("S{l},0");
    anyTableClass::SeqDestructorFnMgr fn1(tc, [](void*, ULong, unsigned char) {});
    anyTableClass::SeqBufferAllocatorFnMgr fn2(tc, [](ULong) -> void* { return nullptr; });
    anyTableClass::AnySupportFnMgr fn3("IDL:R:1.0", nullptr);
    any a;
    a <<= Long(4);  // runtime type codes stay out of the journal
  }
  const std::vector<std::string> expect = {
      "+record QORThing",          "+record QORThing",
      "+IT_InitOrbix Unit",        "+typeCode S{l},0",
      "+SeqDestructorFnMgr S{l},0", "+SeqBufferAllocatorFnMgr S{l},0",
      "+AnySupportFnMgr IDL:R:1.0", "-AnySupportFnMgr IDL:R:1.0",
      "-SeqBufferAllocatorFnMgr S{l},0", "-SeqDestructorFnMgr S{l},0",
      "-typeCode S{l},0",          "-IT_InitOrbix Unit"};
  EXPECT_EQ(IT_registrationJournal(), expect);
  EXPECT_TRUE(journalHas("+record QORThing"));
}

}  // namespace
