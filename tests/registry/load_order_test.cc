// Loading libqorbind.so registers every unit with the ORB in its fixed load
// order, each unit in its declaration order; unloading withdraws all
// of it, the implementation-table records excepted, in exactly the reverse
// order. The test links only the runtime, opens the library itself and reads
// the runtime's registration journal.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "orb/CORBA.h"

namespace {

typedef std::vector<std::string> Lines;

// The units in the order the library loads them, one per IDL file, each named
// by its file. Written out here, not read from idl-units.txt: that file drives
// the generation, so a mistake in it would pass a test that reads it.
const Lines kUnitsInLoadOrder = {
    "QORAdminServerIDL", "QORAdminServerManagerIDL", "QORAdminServicesORB", "AsciiFormatIDL",
    "QORBaseDispatchORB", "QORBaseUnknownORB", "QORBuildLevelORB", "NlsString", "QORDataAvailableListenerORB",
    "QORDataAvailableSourceORB", "QORDbAuthenticationKx2ORBFactory", "QORDbAuthenticationKx2ORB",
    "QORDeclarativeManagerFactory", "QORDeclarativeManagerNlsFactory", "QORDeclarativeManagerNls",
    "QORDeclarativeManager", "QORFactoryIDL", "QORGetEnvORB", "QORGlobalFactoryIDL", "VELMOApplicationORB",
    "VELMOBaseORB", "VELMOCamera2DORB", "VELMOCamera3DORB", "VELMOCameraORB", "VELMOCamerasORB",
    "VELMOCollectionORB", "VELMODocumentORB", "VELMODocumentsORB", "VELMOEditInContextORB",
    "VELMONavigableDocumentORB", "VELMOPathElementORB", "VELMOProductDocumentORB", "VELMOProductORB",
    "VELMOSelectionORB", "VELMOSpecsAndGeomWindowORB", "VELMOSpecsViewerORB", "VELMOViewer2DORB",
    "VELMOViewer3DORB", "VELMOViewerORB", "VELMOViewersORB", "VELMOViewpoint2DORB", "VELMOViewpoint3DORB",
    "VELMOWindowORB", "VELMOWindowsORB", "QORObjectManagerORB", "PacketIDL", "QORProfilerActivationIDL",
    "QORSafeArrayORB", "QORSettingFactoryORB", "QORSettingRepositoryORB", "QORStreamerFactoryIDL",
    "QORStreamerIDL", "QORStreamerNlsFactoryIDL", "QORStreamerNlsIDL", "QORTreeModelFactoryIDL",
    "QORTreeModelIDL", "QORTreeModelNlsFactoryIDL", "QORTreeModelNlsIDL", "QORUploaderFactoryIDL",
    "QORUploaderNlsFactoryIDL", "QORVariantORB", "QORXMLSettingRepositoryIDL",
    "QORXMLSettingRepositoryNlsIDL", "QorClippingModeORB", "QorLightingModeORB", "QorProjectionModeORB",
    "QorRenderingModeORB", "ListOfItem"};

class LoadedLibrary : public ::testing::Test {
 protected:
  // One load and unload for the whole suite: the journal of both is what the
  // tests read.
  static void SetUpTestSuite() {
    CORBA::IT_clearRegistrationJournal();
    CORBA::IT_keepRegistrationJournal(true);
    void* handle = dlopen(QORBIND_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    loaded = new Lines(CORBA::IT_registrationJournal());
    ASSERT_EQ(dlclose(handle), 0) << dlerror();
    const Lines& all = CORBA::IT_registrationJournal();
    unloaded = new Lines(all.begin() + static_cast<std::ptrdiff_t>(loaded->size()), all.end());
    CORBA::IT_keepRegistrationJournal(false);
  }
  static void TearDownTestSuite() {
    delete loaded;
    delete unloaded;
    loaded = unloaded = nullptr;
  }

  // The entries of one unit: from its IT_InitOrbix to the next unit's.
  static Lines unit(const std::string& name) {
    auto first = std::find(loaded->begin(), loaded->end(), "+IT_InitOrbix " + name);
    if (first == loaded->end()) return {};
    auto last = std::find_if(first + 1, loaded->end(),
                             [](const std::string& e) { return e.rfind("+IT_InitOrbix ", 0) == 0; });
    return Lines(first, last);
  }

  static Lines* loaded;
  static Lines* unloaded;
};

Lines* LoadedLibrary::loaded = nullptr;
Lines* LoadedLibrary::unloaded = nullptr;

TEST_F(LoadedLibrary, UnitsRegisterInTheirLoadOrder) {
  Lines inits;
  for (const std::string& e : *loaded)
    if (e.rfind("+IT_InitOrbix ", 0) == 0) inits.push_back(e.substr(14));
  EXPECT_EQ(inits, kUnitsInLoadOrder);
  ASSERT_FALSE(loaded->empty());
  EXPECT_EQ(loaded->front().rfind("+IT_InitOrbix ", 0), 0u) << "nothing registers before the first unit";
}

TEST_F(LoadedLibrary, UnloadWithdrawsEverythingButTheRecordsInReverse) {
  Lines expected;
  for (auto it = loaded->rbegin(); it != loaded->rend(); ++it) {
    if (it->rfind("+record ", 0) == 0) continue;
    expected.push_back("-" + it->substr(1));
  }
  EXPECT_EQ(*unloaded, expected);
}

// Within a unit, each construct registers in its fixed shape: a struct's any
// support before its type code, a sequence's type code before its two buffer
// functions keyed by that text, an interface's record first and its proxy
// factory last.
TEST_F(LoadedLibrary, EachConstructRegistersInItsShape) {
  for (const std::string& name : kUnitsInLoadOrder) {
    const Lines u = unit(name);
    ASSERT_FALSE(u.empty()) << name;
    for (size_t i = 1; i < u.size(); ++i) {
      const std::string& e = u[i];
      const std::string next = i + 1 < u.size() ? u[i + 1] : std::string();
      if (e.rfind("+AnySupportFnMgr ", 0) == 0) {
        EXPECT_EQ(next.rfind("+typeCode R#" + e.substr(17) + "~", 0), 0u) << name << ": " << e;
      }
      if (e.rfind("+SeqDestructorFnMgr ", 0) == 0) {
        EXPECT_EQ(u[i - 1], "+typeCode " + e.substr(20)) << name;
        EXPECT_EQ(next, "+SeqBufferAllocatorFnMgr " + e.substr(20)) << name;
      }
      if (e.rfind("+ProxyFactory ", 0) == 0) {
        const std::string x = e.substr(14);
        EXPECT_EQ(u[i - 1], "+typeCode O#IDL:" + x + ":1.0~" + x) << name;
        auto rec = std::find(u.begin(), u.end(), "+record " + x);
        ASSERT_NE(rec, u.end()) << name << ": no record of " << x;
        // Between the record and the type code only the interface's nested types.
        EXPECT_EQ(std::find_if(rec + 1, u.begin() + static_cast<std::ptrdiff_t>(i),
                               [](const std::string& s) { return s.rfind("+ProxyFactory ", 0) == 0; }),
                  u.begin() + static_cast<std::ptrdiff_t>(i))
            << name;
      }
    }
  }
}

// Whole units, as the documents give them.
TEST_F(LoadedLibrary, UnitsInFull) {
  const std::string nls = "R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}";
  const std::string nlsSeq = "S{" + nls + "},0";
  const std::string server = "R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},pid{l}";
  const std::string client = "R#IDL:ClientIDL:1.0~ClientIDL~id{0},name{0},servers{S{" + server + "},0}";
  const std::string cookie = "R#IDL:QORAdminServerManagerIDL/Cookie:1.0~Cookie~name{" + nls +
                             "},value{" + nls + "}";
  const std::string env = "R#IDL:QORAdminServerManagerIDL/EnvContext:1.0~EnvContext~envName{" + nls +
                          "},envDir{" + nls + "}";
  auto seq = [](const std::string& text) {
    return Lines{"+typeCode " + text, "+SeqDestructorFnMgr " + text, "+SeqBufferAllocatorFnMgr " + text};
  };
  auto cat = [](std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::map<std::string, Lines> units = {
      {"QORBaseUnknownORB",
       {"+IT_InitOrbix QORBaseUnknownORB", "+record QORBaseUnknownORB",
        "+typeCode O#IDL:QORBaseUnknownORB:1.0~QORBaseUnknownORB", "+ProxyFactory QORBaseUnknownORB"}},
      {"AsciiFormatIDL",
       {"+IT_InitOrbix AsciiFormatIDL",
        "+typeCode E#IDL:AsciiFormatIDL:1.0~AsciiFormatIDL~ASCII_NONE,ASCII_DOS,ASCII_UNIX,ASCII_MAC"}},
      {"PacketIDL", {"+IT_InitOrbix PacketIDL", "+typeCode S{o},0"}},
      {"ListOfItem", {"+IT_InitOrbix ListOfItem", "+typeCode S{0},0"}},
      {"QORVariantORB", {"+IT_InitOrbix QORVariantORB", "+typeCode a"}},
      {"NlsString", cat({{"+IT_InitOrbix NlsString", "+AnySupportFnMgr IDL:NlsString:1.0", "+typeCode " + nls},
                         seq(nlsSeq),
                         {"+typeCode " + nlsSeq}})},
      {"QORSafeArrayORB",
       cat({{"+IT_InitOrbix QORSafeArrayORB"}, seq("S{ul},0"), {"+typeCode S{ul},0"}, seq("S{a},0"),
            {"+typeCode S{a},0", "+AnySupportFnMgr IDL:QORSafeArrayORB:1.0",
             "+typeCode R#IDL:QORSafeArrayORB:1.0~QORSafeArrayORB~valeur{S{a},0},dim{S{ul},0}",
             "+typeCode R#IDL:QORSafeArrayORB:1.0~QORSafeArrayORB~valeur{S{a},0},dim{S{ul},0}"}})},
      {"QORAdminServerManagerIDL",
       cat({{"+IT_InitOrbix QORAdminServerManagerIDL", "+typeCode S{0},0", "+AnySupportFnMgr IDL:ServerIDL:1.0",
             "+typeCode " + server},
            seq("S{" + server + "},0"),
            {"+typeCode S{" + server + "},0", "+AnySupportFnMgr IDL:ClientIDL:1.0", "+typeCode " + client},
            seq("S{" + client + "},0"),
            {"+typeCode S{" + client + "},0"},
            seq("S{l},0"),
            {"+typeCode S{l},0", "+AnySupportFnMgr IDL:SystemInfoIDL:1.0",
             "+typeCode R#IDL:SystemInfoIDL:1.0~SystemInfoIDL~userNumber{l},availableMemory{l},"
             "cpuPowerList{S{l},0}",
             "+record QORAdminServerManagerIDL", "+record QORAdminServerManagerIDL_Reject"},
            seq(nlsSeq),
            {"+typeCode " + nlsSeq, "+AnySupportFnMgr IDL:QORAdminServerManagerIDL/Cookie:1.0",
             "+typeCode " + cookie},
            seq("S{" + cookie + "},0"),
            {"+typeCode S{" + cookie + "},0", "+AnySupportFnMgr IDL:QORAdminServerManagerIDL/EnvContext:1.0",
             "+typeCode " + env,
             "+typeCode O#IDL:QORAdminServerManagerIDL:1.0~QORAdminServerManagerIDL",
             "+ProxyFactory QORAdminServerManagerIDL"}})},
  };
  for (const auto& [name, expected] : units) EXPECT_EQ(unit(name), expected) << name;
}

}  // namespace
