// What every interface repeats, checked for every registered interface through
// the library's interface registry: narrowing, casting up, the base list, the
// refusing dispatcher, any insertion and extraction, and the holders' counts.
// The base chains these follow are the table below, not the registry's own
// base entries, so a generator that gets a base wrong cannot agree with itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "orb/CORBA.h"
#include "qor/registry.h"

namespace QOR {
// Test names and failure messages show the interface, not the record's address.
void PrintTo(const InterfaceInfo* i, std::ostream* os) { *os << (i ? i->name : "null"); }
}  // namespace QOR

namespace {

using QOR::InterfaceInfo;
typedef std::vector<std::string> Names;

const InterfaceInfo& info(const std::string& name) {
  const InterfaceInfo* i = QOR::findInterface(name.c_str());
  if (!i) throw std::runtime_error("not registered: " + name);
  return *i;
}

// Every interface of the library and its IDL base ("" for none).
const std::map<std::string, std::string> kBaseOf = {
    {"QORBaseUnknownORB", ""},
    {"QORBaseDispatchORB", "QORBaseUnknownORB"},
    {"QORFactoryIDL", ""},
    {"QORGlobalFactoryIDL", ""},
    {"QORObjectManagerORB", ""},
    // The object model: two roots, the single objects and the collections.
    {"VELMOBaseORB", "QORBaseDispatchORB"},
    {"VELMOCollectionORB", "QORBaseDispatchORB"},
    {"VELMOApplicationORB", "VELMOBaseORB"},
    {"VELMODocumentORB", "VELMOBaseORB"},
    {"VELMOProductDocumentORB", "VELMODocumentORB"},
    {"VELMOProductORB", "VELMOBaseORB"},
    {"VELMOWindowORB", "VELMOBaseORB"},
    {"VELMOSpecsAndGeomWindowORB", "VELMOWindowORB"},
    {"VELMOSelectionORB", "VELMOBaseORB"},
    {"VELMOPathElementORB", "VELMOBaseORB"},
    {"VELMONavigableDocumentORB", "VELMOBaseORB"},
    {"VELMOEditInContextORB", "VELMOBaseORB"},
    {"VELMOViewerORB", "VELMOBaseORB"},
    {"VELMOViewer2DORB", "VELMOViewerORB"},
    {"VELMOViewer3DORB", "VELMOViewerORB"},
    {"VELMOSpecsViewerORB", "VELMOViewer2DORB"},
    {"VELMOCameraORB", "VELMOBaseORB"},
    {"VELMOCamera2DORB", "VELMOCameraORB"},
    {"VELMOCamera3DORB", "VELMOCameraORB"},
    {"VELMOViewpoint2DORB", "VELMOBaseORB"},
    {"VELMOViewpoint3DORB", "VELMOBaseORB"},
    {"VELMODocumentsORB", "VELMOCollectionORB"},
    {"VELMOWindowsORB", "VELMOCollectionORB"},
    {"VELMOViewersORB", "VELMOCollectionORB"},
    {"VELMOCamerasORB", "VELMOCollectionORB"},
    // Administration.
    {"QORAdminServerIDL", ""},
    {"QORAdminServerManagerIDL", ""},
    {"QORAdminServicesORB", ""},
    {"QORDbAuthenticationKx2ORBFactory", "QORFactoryIDL"},
    {"QORDbAuthenticationKx2ORB", ""},
    {"QORBuildLevelORB", "QORFactoryIDL"},
    {"QORGetEnvORB", "QORFactoryIDL"},
    {"QORProfilerActivationIDL", "QORFactoryIDL"},
    {"QORDataAvailableListenerORB", ""},
    {"QORDataAvailableSourceORB", ""},
    // Files, trees, paths and settings: the factories derive from QORFactoryIDL,
    // the setting factory (a factory only by its role) and the objects made do not.
    {"QORStreamerFactoryIDL", "QORFactoryIDL"},
    {"QORStreamerNlsFactoryIDL", "QORFactoryIDL"},
    {"QORStreamerIDL", ""},
    {"QORStreamerNlsIDL", ""},
    {"QORUploaderFactoryIDL", "QORFactoryIDL"},
    {"QORUploaderNlsFactoryIDL", "QORFactoryIDL"},
    {"QORTreeModelFactoryIDL", "QORFactoryIDL"},
    {"QORTreeModelNlsFactoryIDL", "QORFactoryIDL"},
    {"QORTreeModelIDL", ""},
    {"QORTreeModelNlsIDL", ""},
    {"QORDeclarativeManagerFactory", "QORFactoryIDL"},
    {"QORDeclarativeManagerNlsFactory", "QORFactoryIDL"},
    {"QORDeclarativeManager", ""},
    {"QORDeclarativeManagerNls", ""},
    {"QORSettingFactoryORB", ""},
    {"QORSettingRepositoryORB", ""},
    {"QORXMLSettingRepositoryIDL", ""},
    {"QORXMLSettingRepositoryNlsIDL", ""},
};

const std::string& baseOf(const std::string& name) {
  auto it = kBaseOf.find(name);
  if (it == kBaseOf.end()) throw std::runtime_error("no base given for " + name);
  return it->second;
}

// The interface and its IDL bases, the nearest first.
Names chainOf(const InterfaceInfo& x) {
  Names chain{x.name};
  while (!baseOf(chain.back()).empty()) chain.push_back(baseOf(chain.back()));
  return chain;
}

bool derivesFrom(const InterfaceInfo& x, const std::string& name) {
  const Names c = chainOf(x);
  return std::find(c.begin(), c.end(), name) != c.end();
}

// Interfaces that x neither is nor derives from, and that do not derive from x.
std::vector<const InterfaceInfo*> unrelatedTo(const InterfaceInfo& x) {
  std::vector<const InterfaceInfo*> out;
  for (const InterfaceInfo* u : QOR::interfaces())
    if (!derivesFrom(x, u->name) && !derivesFrom(*u, x.name)) out.push_back(u);
  return out;
}

std::string describe(CORBA::Environment& env) {
  if (!env) return "no exception";
  std::string s = env.exception_id() ? env.exception_id() : "?";
  if (const CORBA::SystemException* se = CORBA::SystemException::_narrow(env.exception()))
    s += " minor " + std::to_string(se->minor());
  return s;
}

// A proxy of the interface, made by its registered proxy factory as the ORB
// makes one for an incoming reference.
class Proxy {
 public:
  explicit Proxy(const InterfaceInfo& x)
      : m_ref(x.repoId, "conformance", 0, "key"), m_factory(CORBA::ProxyFactory::find(x.name)) {
    if (m_factory) m_obj = m_factory->NewObject(&m_ref, m_env);
  }
  ~Proxy() { CORBA::release(m_obj); }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  CORBA::Object* obj() const { return m_obj; }
  CORBA::ProxyFactory* factory() const { return m_factory; }

 private:
  CORBA::ObjectReferenceImpl m_ref;
  CORBA::Environment m_env;
  CORBA::ProxyFactory* m_factory;
  CORBA::Object* m_obj = nullptr;
};

TEST(Registry, EveryProxyFactoryOfTheLibraryHasItsRecord) {
  std::set<std::string> factories, infos, expected;
  for (CORBA::ProxyFactory* f : CORBA::ProxyFactory::registered())
    if (std::string(f->interfaceName()) != "CORBA::Object") factories.insert(f->interfaceName());
  for (const InterfaceInfo* i : QOR::interfaces()) {
    EXPECT_TRUE(infos.insert(i->name).second) << "registered twice: " << i->name;
    EXPECT_EQ(std::string(i->repoId), "IDL:" + std::string(i->name) + ":1.0");
  }
  for (const auto& [name, base] : kBaseOf) expected.insert(name);
  EXPECT_EQ(infos, factories);
  EXPECT_EQ(infos, expected);
  EXPECT_EQ(expected.size(), 58u);
}

TEST(Registry, EachInterfaceHasTheBaseGivenForIt) {
  for (const InterfaceInfo* i : QOR::interfaces()) {
    auto it = kBaseOf.find(i->name);
    if (it == kBaseOf.end()) continue;  // reported by the test above
    EXPECT_EQ(i->base ? std::string(i->base) : std::string(), it->second) << i->name;
  }
}

class EveryInterface : public ::testing::TestWithParam<const InterfaceInfo*> {
 protected:
  const InterfaceInfo& x() const { return *GetParam(); }
  CORBA::Environment env;
};

TEST_P(EveryInterface, ProxyFactoryMakesAProxyOfItsInterface) {
  Proxy p(x());
  ASSERT_NE(p.factory(), nullptr);
  ASSERT_NE(p.obj(), nullptr);
  EXPECT_FALSE(p.obj()->_get_isNull());
  EXPECT_EQ(p.obj()->_refCount(), 1u);
  EXPECT_NE(x().cast(p.obj()), nullptr);
  EXPECT_STREQ(static_cast<const char*>(*x().typeCode),
               ("O#" + std::string(x().repoId) + "~" + x().name).c_str());
}

TEST_P(EveryInterface, NarrowsToItselfAndEachBaseWithACount) {
  Proxy p(x());
  ASSERT_NE(p.obj(), nullptr);
  for (const std::string& b : chainOf(x())) {
    CORBA::Object* n = info(b).narrow(p.obj(), env);
    EXPECT_EQ(n, p.obj()) << "as " << b;
    EXPECT_FALSE(env) << b << ": " << describe(env);
    EXPECT_EQ(p.obj()->_refCount(), 2u) << "as " << b;
    CORBA::release(n);
  }
  EXPECT_EQ(p.obj()->_refCount(), 1u);
  EXPECT_EQ(x().narrow(nullptr, env), nullptr);
  EXPECT_FALSE(env);
}

TEST_P(EveryInterface, NarrowToAnUnrelatedInterfaceIsNullAndLeavesNoError) {
  Proxy p(x());
  ASSERT_NE(p.obj(), nullptr);
  for (const InterfaceInfo* u : unrelatedTo(x())) {
    EXPECT_EQ(u->narrow(p.obj(), env), nullptr) << "as " << u->name;
    EXPECT_FALSE(env) << "as " << u->name << ": " << describe(env);
    env.exception_free();
  }
  EXPECT_EQ(p.obj()->_refCount(), 1u);
  // A failed cast's BAD_PARAM already in the environment is cleared by a narrow.
  env = new CORBA::BAD_PARAM(CORBA::MINOR_BAD_CAST);
  CORBA::Object* n = x().narrow(p.obj(), env);
  EXPECT_EQ(n, p.obj());
  EXPECT_FALSE(env) << describe(env);
  CORBA::release(n);
}

TEST_P(EveryInterface, CastUpAndBaseInterfacesFollowTheBaseChain) {
  Proxy p(x());
  ASSERT_NE(p.obj(), nullptr);
  void* self = x().cast(p.obj());
  for (const std::string& b : chainOf(x())) {
    EXPECT_EQ(p.factory()->IT_castUp(self, b.c_str(), env), info(b).cast(p.obj())) << "to " << b;
    EXPECT_FALSE(env) << b << ": " << describe(env);
  }
  EXPECT_EQ(p.factory()->IT_castUp(self, "CORBA::Object", env), static_cast<void*>(p.obj()));
  for (const InterfaceInfo* u : unrelatedTo(x())) {
    EXPECT_EQ(p.factory()->IT_castUp(self, u->name, env), nullptr) << "to " << u->name;
    EXPECT_TRUE(env) << "to " << u->name;
    env.exception_free();
  }
  EXPECT_EQ(p.factory()->pptr(self), p.obj()->_pptr());

  CORBA::_IDL_SEQUENCE_string list;
  p.factory()->baseInterfaces(list);
  Names got;
  for (CORBA::ULong i = 0; i < list.length(); ++i) got.push_back(list[i]);
  Names expected = chainOf(x());
  expected.push_back("CORBA::Object");
  EXPECT_EQ(got, expected);
}

TEST_P(EveryInterface, DispatcherRefusesEveryRequest) {
  Proxy p(x());
  ASSERT_NE(p.obj(), nullptr);
  CORBA::Object* fromMarker = p.factory()->NewObject("marker", env);
  ASSERT_NE(fromMarker, nullptr);
  for (CORBA::Object* o : {p.obj(), fromMarker}) {
    CORBA::PPTR* d = o->_pptr();
    ASSERT_NE(d, nullptr);
    // The most derived interface's dispatcher, not one of its bases'.
    EXPECT_STREQ(d->_interfaceName(), x().name);
    CORBA::Request req;
    EXPECT_EQ(d->dispatch(req, 0, nullptr), 0);
    CORBA::Environment refused;
    req.checkEnv(refused);
    const CORBA::SystemException* se = CORBA::SystemException::_narrow(refused.exception());
    ASSERT_NE(se, nullptr) << x().name;
    EXPECT_STREQ(refused.exception_id(), "CORBA::StExcep::NO_IMPLEMENT");
    EXPECT_EQ(se->minor(), CORBA::MINOR_REFUSED);
    auto* refusal = dynamic_cast<const CORBA::IT_RefusedRequest*>(se);
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal->interfaceName(), x().name);
  }
  CORBA::release(fromMarker);
}

TEST_P(EveryInterface, AnyCarriesAReferenceANilAndRefusesOtherTypes) {
  Proxy p(x());
  ASSERT_NE(p.obj(), nullptr);
  {
    CORBA::any a;
    x().insert(a, p.obj());
    EXPECT_EQ(p.obj()->_refCount(), 2u) << "the any holds a count of its own";
    CORBA::Object* out = nullptr;
    EXPECT_TRUE(x().extract(a, out));
    EXPECT_EQ(out, p.obj());
    EXPECT_EQ(p.obj()->_refCount(), 3u) << "extraction hands out a count";
    CORBA::release(out);
    // A base's type code is not this any's type.
    if (!baseOf(x().name).empty()) {
      CORBA::Object* untouched = p.obj();
      EXPECT_FALSE(info(baseOf(x().name)).extract(a, untouched));
      EXPECT_EQ(untouched, p.obj());
    }
  }
  EXPECT_EQ(p.obj()->_refCount(), 1u);
  {
    CORBA::any nil;
    x().insert(nil, nullptr);
    CORBA::Object* out = p.obj();
    EXPECT_TRUE(x().extract(nil, out));
    EXPECT_EQ(out, nullptr);
  }
  const std::vector<const InterfaceInfo*> others = unrelatedTo(x());
  if (!others.empty()) {
    Proxy other(*others.front());
    ASSERT_NE(other.obj(), nullptr);
    // Another interface's reference under its own type code.
    CORBA::any a;
    others.front()->insert(a, other.obj());
    CORBA::Object* out = p.obj();
    EXPECT_FALSE(x().extract(a, out));
    EXPECT_EQ(out, p.obj());
    // Another interface's reference under this interface's type code.
    CORBA::any forged;
    other.obj()->__duplicate(env);
    forged.replace(x().typeCode, new CORBA::Object*(other.obj()), 1, env);
    EXPECT_FALSE(x().extract(forged, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(env) << describe(env);
  }
  EXPECT_EQ(p.obj()->_refCount(), 1u);
}

TEST_P(EveryInterface, HoldersKeepTheCountRight) {
  Proxy p(x());
  ASSERT_NE(p.obj(), nullptr);
  std::vector<CORBA::ULong> counts;
  x().holders(p.obj(), counts);
  // After: _var made, self-assigned, out() taken, copied, given a plain
  // pointer; _mgr from the _var, self-assigned, a _var from it dropped; an
  // element whose release flag is clear overwritten (its old count stays), two
  // elements of one owning slot assigned, an owning element given a pointer;
  // all holders gone; the stray count given back.
  const std::vector<CORBA::ULong> expected = {2, 2, 2, 3, 3, 4, 4, 4, 6, 6, 6, 2, 1};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(p.obj()->_refCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Registered, EveryInterface, ::testing::ValuesIn(QOR::interfaces()),
                         [](const ::testing::TestParamInfo<const InterfaceInfo*>& i) {
                           return std::string(i.param->name);
                         });

}  // namespace
