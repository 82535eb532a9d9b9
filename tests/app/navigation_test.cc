// Path elements, the navigable document and edit in context on the wire.
#include "QORBaseUnknownORB.hh"
#include "VELMOEditInContextORB.hh"
#include "VELMONavigableDocumentORB.hh"
#include "VELMOPathElementORB.hh"
#include "app_fixture.h"

namespace {

using namespace app;

// Runs the path element, navigable document and edit in context proxies through tables of wire
// cases. A row names the operation, then gives writers for the request arguments, the result and
// the out arguments, and ends with a callback that makes the call and checks what came back. The
// callback is told whether the call was meant to fail, so one row states both the decoded values
// and what must be left after a failure. The writers and the call in a row describe the same
// arguments twice and have to be changed together.
class Navigation : public AppWire {};
APP_PROTOCOLS(Navigation);

TEST_P(Navigation, EveryOperationOfThePathElement) {
  VELMOPathElementORB_var path = bind<VELMOPathElementORB>("path");
  // The father row is answered with a reference and the child row with an empty type and key, the
  // nil reference. Both carry the same status, so a nil out argument is an ordinary reply and not
  // a failure.
  run({
      {"initToLeafObject", none(), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return path->initToLeafObject(e); })},
      {"initToRootObject", none(), status(), none(),
       statusOnly([&](CORBA::Environment& e) { return path->initToRootObject(e); })},
      {"getNextFatherObject", none(), status(), ref("QORBaseUnknownORB", "father"),
       outRef<QORBaseUnknownORB>(
           [&](QORBaseUnknownORB*& x, CORBA::Environment& e) { return path->getNextFatherObject(x, e); }, "father")},
      {"getNextChildObject", none(), status(), ref("", ""),
       outRef<QORBaseUnknownORB>(
           [&](QORBaseUnknownORB*& x, CORBA::Environment& e) { return path->getNextChildObject(x, e); }, "")},
  });
}

TEST_P(Navigation, EveryOperationOfTheNavigableDocument) {
  VELMONavigableDocumentORB_var nav = bind<VELMONavigableDocumentORB>("nav");
  QORBaseUnknownORB_var element = bind<QORBaseUnknownORB>("el");
  VELMOPathElementORB_var path = bind<VELMOPathElementORB>("path");
  const NlsString unique = nls("Pad.1/Sketch");
  // The key "el" is the one element was bound with, as "path" is for pathRef below. Changing a key
  // on one side only makes the expected request differ from the one sent.
  auto elementRef = [](W& w, P) { putRef(w, "QORBaseUnknownORB", "el"); };
  auto pathRef = [](W& w, P) { putRef(w, "VELMOPathElementORB", "path"); };
  // The second count given to seqHeader is two above the number of items, so three names give 3
  // and 5. The strings check wants a maximum of 3, so a decoder that kept the larger count would
  // fail there.
  auto tree = [](std::vector<std::string> items) {
    // Captured by value: the writer runs inside run(), after the parameter is gone.
    return Writer([items](W& w, P p) {
      seqHeader(w, static_cast<CORBA::ULong>(items.size()), static_cast<CORBA::ULong>(items.size()) + 2, p);
      for (const auto& s : items) w.putString(s.c_str());
    });
  };
  auto nlsTree = [](std::vector<std::string> items) {
    return Writer([items](W& w, P p) {
      seqHeader(w, static_cast<CORBA::ULong>(items.size()), static_cast<CORBA::ULong>(items.size()), p);
      for (const auto& s : items) putNls(w, s, p);
    });
  };
  // A sequence result is null only after a failure; empty is a sequence.
  auto strings = [](auto invoke, std::vector<std::string> expected) {
    return [invoke, expected](CORBA::Environment& e, bool failed) {
      CORBA::_IDL_SEQUENCE_string* s = invoke(e);
      if (failed) {
        EXPECT_EQ(s, nullptr);
        return;
      }
      // ASSERT_ returns from the callback, which therefore has to return void, and so keeps the
      // lines below from dereferencing null. The length check that follows guards the indexing of
      // expected in the same way.
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->length(), expected.size());
      EXPECT_EQ(s->maximum(), expected.size());
      for (CORBA::ULong i = 0; i < s->length(); ++i) EXPECT_STREQ((*s)[i], expected[i].c_str());
      // The result is a plain pointer that the caller owns. The Nls variant below holds its
      // sequence in a _var, which releases it.
      delete s;
    };
  };
  auto nlsStrings = [](auto invoke, std::vector<std::string> expected) {
    return [invoke, expected](CORBA::Environment& e, bool failed) {
      _IDL_SEQUENCE_NlsString_var s = invoke(e);
      if (failed) {
        // Calling operator-> by name yields the held pointer itself, so null can be compared
        // without being dereferenced.
        EXPECT_EQ(s.operator->(), nullptr);
        return;
      }
      ASSERT_NE(s.operator->(), nullptr);
      ASSERT_EQ(s->length(), expected.size());
      for (CORBA::ULong i = 0; i < s->length(); ++i) EXPECT_EQ(text(s[i]), expected[i]);
    };
  };

  // The literal "Pi\xc3\xa8""ce" is split because c and e are hex digits: unsplit, they would be
  // read as part of the \xa8 escape. The tree ending in an empty string shows that an empty item
  // still counts, giving length 3.
  run({
      {"getRoot", none(), ref("QORBaseUnknownORB", "root"), none(),
       refResult([&](CORBA::Environment& e) { return nav->getRoot(e); }, "root")},
      {"getRoot", none(), ref("", ""), none(), refResult([&](CORBA::Environment& e) { return nav->getRoot(e); }, "")},
      {"getTree", elementRef, tree({"Part", "Pad.1", ""}), none(),
       strings([&](CORBA::Environment& e) { return nav->getTree(element, e); }, {"Part", "Pad.1", ""})},
      // No check of its own: a null element is a nil reference; an empty tree
      // is a new empty sequence.
      {"getTree", [](W& w, P) { putRef(w, "", ""); }, tree({}), none(),
       strings([&](CORBA::Environment& e) { return nav->getTree(nullptr, e); }, {})},
      {"getTreeNls", elementRef, nlsTree({"Pi\xc3\xa8""ce", "b"}), none(),
       nlsStrings([&](CORBA::Environment& e) { return nav->getTreeNls(element, e); }, {"Pi\xc3\xa8""ce", "b"})},
      {"getTreeNls", [](W& w, P) { putRef(w, "", ""); }, nlsTree({}), none(),
       nlsStrings([&](CORBA::Environment& e) { return nav->getTreeNls(nullptr, e); }, {})},
      {"getQORPathElementByUniqueName", [](W& w, P) { w.putString("Pad.1"); }, ref("VELMOPathElementORB", "p1"),
       none(), refResult([&](CORBA::Environment& e) { return nav->getQORPathElementByUniqueName("Pad.1", e); }, "p1")},
      {"getQORPathElementByUniqueName", [](W& w, P) { w.putString("none"); }, ref("", ""), none(),
       refResult([&](CORBA::Environment& e) { return nav->getQORPathElementByUniqueName("none", e); }, "")},
      {"getQORPathElementByUniqueNameNls", [](W& w, P p) { putNls(w, "Pad.1/Sketch", p); }, ref("", ""), none(),
       refResult([&](CORBA::Environment& e) { return nav->getQORPathElementByUniqueNameNls(unique, e); }, "")},
      {"getUniqueNameByQORPathElement", pathRef, [](W& w, P) { w.putString("Pad.1"); }, none(),
       [&](CORBA::Environment& e, bool failed) {
         // The manager takes over the returned string and frees it when the callback ends, so
         // neither branch does.
         CORBA::String_mgr name;
         name = nav->getUniqueNameByQORPathElement(path, e);
         if (failed)
           EXPECT_EQ(name.in(), nullptr);
         else
           EXPECT_STREQ(name, "Pad.1");
       }},
      {"getUniqueNameNlsByQORPathElement", pathRef, [](W& w, P p) { putNls(w, "Pad.1/Sketch", p); }, none(),
       [&](CORBA::Environment& e, bool failed) {
         NlsString_var name = nav->getUniqueNameNlsByQORPathElement(path, e);
         if (failed) {
           EXPECT_EQ(name.operator->(), nullptr);
         } else {
           ASSERT_NE(name.operator->(), nullptr);
           EXPECT_EQ(text(*name), "Pad.1/Sketch");
         }
       }},
  });
}

TEST_P(Navigation, EveryOperationOfEditInContext) {
  VELMOEditInContextORB_var edit = bind<VELMOEditInContextORB>("edit");
  VELMOPathElementORB_var path = bind<VELMOPathElementORB>("path");
  run({
      // Three out strings, each into its own variable, in argument order;
      // only the status moves with the protocol.
      {"UIActivate", [](W& w, P) { putRef(w, "VELMOPathElementORB", "path"); }, status(),
       [](W& w, P) {
         // Three different texts, so that out arguments stored in the wrong order are noticed. The
         // empty one in the middle must still arrive as a string of its own.
         w.putString("first");
         w.putString("");
         w.putString("third");
       },
       [&](CORBA::Environment& e, bool failed) {
         // Each pointer starts at its own local array, so a failed call is checked by address: t1
         // must still be s1, not merely read "1". The arrays are not from the ORB's allocator, so
         // the failure branch returns before string_free. After success the pointers have been
         // replaced by strings the caller must free.
         char s1[] = "1", s2[] = "2", s3[] = "3";
         char *t1 = s1, *t2 = s2, *t3 = s3;
         EXPECT_EQ(edit->UIActivate(path, t1, t2, t3, e), failed ? 0 : kStatus);
         if (failed) {
           EXPECT_EQ(t1, s1);
           EXPECT_EQ(t2, s2);
           EXPECT_EQ(t3, s3);
           return;
         }
         EXPECT_STREQ(t1, "first");
         EXPECT_STREQ(t2, "");
         EXPECT_STREQ(t3, "third");
         CORBA::string_free(t1);
         CORBA::string_free(t2);
         CORBA::string_free(t3);
       }},
      {"getUIActivePath", none(), status(), ref("VELMOPathElementORB", "ui"),
       outRef<VELMOPathElementORB>(
           [&](VELMOPathElementORB*& x, CORBA::Environment& e) { return edit->getUIActivePath(x, e); }, "ui")},
      {"getActivePath", none(), status(), ref("VELMOPathElementORB", "act"),
       outRef<VELMOPathElementORB>(
           [&](VELMOPathElementORB*& x, CORBA::Environment& e) { return edit->getActivePath(x, e); }, "act")},
      {"getSite", none(), status(), ref("QORBaseUnknownORB", "site"),
       outRef<QORBaseUnknownORB>([&](QORBaseUnknownORB*& x, CORBA::Environment& e) { return edit->getSite(x, e); },
                                 "site")},
      {"getCurrentWorkshop", none(), status(), [](W& w, P) { w.putString("PartDesign"); },
       outStr([&](char*& s, CORBA::Environment& e) { return edit->getCurrentWorkshop(s, e); }, "PartDesign")},
  });
}

}  // namespace
