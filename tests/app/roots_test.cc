// The object model's two roots and the application on the wire. The object
// and the collection share five operations in different orders: a proxy built
// with one order for the other would send the wrong request.
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include "QORBaseDispatchORB.hh"
#include "VELMOApplicationORB.hh"
#include "VELMOBaseORB.hh"
#include "VELMOCollectionORB.hh"
#include "VELMODocumentORB.hh"
#include "VELMODocumentsORB.hh"
#include "VELMOWindowORB.hh"
#include "VELMOWindowsORB.hh"
#include "app_fixture.h"

namespace {

using namespace app;

// The virtual-table slot a pointer to a virtual member names (Itanium C++ ABI
// as on x86-64, the platform built for: one plus the slot's byte offset).
template <class C, class R, class... A>
std::ptrdiff_t slotOf(R (C::*m)(A...)) {
  struct {
    std::ptrdiff_t ptr, adj;
  } rep;
  static_assert(sizeof(m) == sizeof(rep), "not an Itanium member pointer");
  std::memcpy(&rep, &m, sizeof rep);
  EXPECT_EQ(rep.ptr & 1, 1) << "not virtual";
  return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// A caller compiled against these classes calls by slot: each interface's
// operations take consecutive slots in the order the interface declares them.
TEST(RootSlots, EachRootKeepsItsOwnOperationOrder) {
  struct Case {
    const char* root;
    std::vector<std::ptrdiff_t> slots;
  };
  const std::vector<Case> cases = {
      {"VELMOBaseORB",
       {slotOf(&VELMOBaseORB::getApplication), slotOf(&VELMOBaseORB::getParent), slotOf(&VELMOBaseORB::getName),
        slotOf(&VELMOBaseORB::setName), slotOf(&VELMOBaseORB::getItem)}},
      {"VELMOCollectionORB",
       {slotOf(&VELMOCollectionORB::getApplication), slotOf(&VELMOCollectionORB::getParent),
        slotOf(&VELMOCollectionORB::getItem), slotOf(&VELMOCollectionORB::getName),
        slotOf(&VELMOCollectionORB::setName), slotOf(&VELMOCollectionORB::getCount)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    for (size_t i = 1; i < c.slots.size(); ++i) EXPECT_EQ(c.slots[i], c.slots[0] + static_cast<std::ptrdiff_t>(i)) << i;
  }
}

class Roots : public AppWire {};
APP_PROTOCOLS(Roots);

TEST_P(Roots, EveryOperationOfTheRootsAndTheApplication) {
  VELMOBaseORB_var object = bind<VELMOBaseORB>("obj");
  VELMOCollectionORB_var collection = bind<VELMOCollectionORB>("coll");
  VELMOApplicationORB_var application = bind<VELMOApplicationORB>("app");
  VELMODocumentsORB_var documents = bind<VELMODocumentsORB>("docs");
  auto name = [](const char* s) { return [s](W& w, P) { w.putString(s); }; };
  auto count = [](CORBA::Long n) { return [n](W& w, P) { w.putLong(n); }; };
  using Dispatch = QORBaseDispatchORB;
  // getItem of either root: the same request, whatever its slot.
  auto item = [](auto& target, const char* key) {
    return outRef<Dispatch>([&target](Dispatch*& x, CORBA::Environment& e) { return target->getItem("Pad.1", x, e); },
                            key);
  };

  // getWidth, setHeight and the printer lists: tests/e2e.
  run({
      {"getApplication", none(), status(), ref("VELMOApplicationORB", "app"),
       outRef<VELMOApplicationORB>(
           [&](VELMOApplicationORB*& x, CORBA::Environment& e) { return object->getApplication(x, e); }, "app")},
      // A parent of any interface arrives as a dispatch reference.
      {"getParent", none(), status(), ref("VELMODocumentORB", "doc"),
       outRef<Dispatch>([&](Dispatch*& x, CORBA::Environment& e) { return object->getParent(x, e); }, "doc")},
      {"getParent", none(), status(), ref("", ""),
       outRef<Dispatch>([&](Dispatch*& x, CORBA::Environment& e) { return object->getParent(x, e); }, "")},
      {"getName", none(), status(), name("Part1"),
       outStr([&](char*& s, CORBA::Environment& e) { return object->getName(s, e); }, "Part1")},
      {"setName", name(""), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return object->setName("", e); })},
      {"getItem", name("Pad.1"), status(), ref("VELMOProductORB", "pad"), item(object, "pad")},

      {"getApplication", none(), status(), ref("VELMOApplicationORB", "app"),
       outRef<VELMOApplicationORB>(
           [&](VELMOApplicationORB*& x, CORBA::Environment& e) { return collection->getApplication(x, e); }, "app")},
      {"getParent", none(), status(), ref("VELMOApplicationORB", "app"),
       outRef<Dispatch>([&](Dispatch*& x, CORBA::Environment& e) { return collection->getParent(x, e); }, "app")},
      {"getItem", name("Pad.1"), status(), ref("", ""), item(collection, "")},
      {"getName", none(), status(), name("Documents"),
       outStr([&](char*& s, CORBA::Environment& e) { return collection->getName(s, e); }, "Documents")},
      {"setName", name("Docs"), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return collection->setName("Docs", e); })},
      {"getCount", none(), status(), count(3),
       outVal<CORBA::Long>([&](CORBA::Long& n, CORBA::Environment& e) { return collection->getCount(n, e); }, 3, -9)},
      // Derived proxies call the roots' operations unchanged.
      {"getItem", name("Pad.1"), status(), ref("VELMOProductORB", "pad"), item(application, "pad")},
      {"getItem", name("Pad.1"), status(), ref("VELMODocumentORB", "d1"), item(documents, "d1")},
      {"getCount", none(), status(), count(0),
       outVal<CORBA::Long>([&](CORBA::Long& n, CORBA::Environment& e) { return documents->getCount(n, e); }, 0, -9)},

      {"getDocuments", none(), status(), ref("VELMODocumentsORB", "docs"),
       outRef<VELMODocumentsORB>(
           [&](VELMODocumentsORB*& x, CORBA::Environment& e) { return application->getDocuments(x, e); }, "docs")},
      {"getActiveDocument", none(), status(), ref("VELMODocumentORB", "d1"),
       outRef<VELMODocumentORB>(
           [&](VELMODocumentORB*& x, CORBA::Environment& e) { return application->getActiveDocument(x, e); }, "d1")},
      // No document open: a nil reference with the status as sent.
      {"getActiveDocument", none(), status(), ref("", ""),
       outRef<VELMODocumentORB>(
           [&](VELMODocumentORB*& x, CORBA::Environment& e) { return application->getActiveDocument(x, e); }, "")},
      {"getWindows", none(), status(), ref("VELMOWindowsORB", "wins"),
       outRef<VELMOWindowsORB>(
           [&](VELMOWindowsORB*& x, CORBA::Environment& e) { return application->getWindows(x, e); }, "wins")},
      {"getActiveWindow", none(), status(), ref("VELMOWindowORB", "w1"),
       outRef<VELMOWindowORB>(
           [&](VELMOWindowORB*& x, CORBA::Environment& e) { return application->getActiveWindow(x, e); }, "w1")},
      {"setWidth", count(INT_MIN), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return application->setWidth(INT_MIN, e); })},
      {"getHeight", none(), status(), count(1024),
       outVal<CORBA::Long>([&](CORBA::Long& h, CORBA::Environment& e) { return application->getHeight(h, e); }, 1024,
                           -9)},
      {"quit", none(), status(), none(), statusOnly([&](CORBA::Environment& e) { return application->quit(e); })},
  });
}

}  // namespace
