// The documents collection, a document and a product document on the wire.
#include "VELMOCamerasORB.hh"
#include "VELMODocumentORB.hh"
#include "VELMODocumentsORB.hh"
#include "VELMONavigableDocumentORB.hh"
#include "VELMOProductDocumentORB.hh"
#include "VELMOProductORB.hh"
#include "VELMOSelectionORB.hh"
#include "VELMOWindowORB.hh"
#include "app_fixture.h"

namespace {

using namespace app;

// Exercises the stubs of the document collection, the document and the product document under both
// protocols. The first two tests pass case tables to run, which checks request bytes, decoded
// results and the failure values after an exception reply. Helper closures there cover result
// shapes the fixture has no builder for, such as a reference with an out long. The later tests
// script the peer directly to see what the table cannot show: a request repeated after a transient
// failure, and a delivered reference used for a further call.
class Documents : public AppWire {};
APP_PROTOCOLS(Documents);

TEST_P(Documents, EveryOperationOfTheCollectionAndTheDocument) {
  VELMODocumentsORB_var docs = bind<VELMODocumentsORB>("docs");
  VELMODocumentORB_var doc = bind<VELMODocumentORB>("doc");
  CORBA::any key;
  key <<= CORBA::Long(2);
  const NlsString empty;
  // ref copies the key into strings, so passing a literal's pointer is fine. An empty key gives a
  // nil reference, which is how the open case below gets its null document.
  auto docRef = [](const char* key) { return ref("VELMODocumentORB", key); };

  // Each case scripts its own reply just before its call, so an operation may appear more than
  // once. For add, protocol 1 answers -41 and then the reference to d1; protocol 2 answers the
  // reference and then -41. The closures capture docs, doc, key and empty by reference, which
  // works because run finishes inside this scope.
  run({
      {"add", [](W& w, P) { w.putString("Part1.prt"); }, status(), docRef("d1"),
       outRef<VELMODocumentORB>([&](VELMODocumentORB*& d, CORBA::Environment& e) { return docs->add("Part1.prt", d, e); },
                                "d1")},
      {"item", [](W& w, P) { w.putULong(tk_long);
         // The kind 3 comes first and the key's value 2 follows; a long has no type-code
         // parameters in between.
         w.putLong(2); }, status(), docRef("d2"),
       outRef<VELMODocumentORB>([&](VELMODocumentORB*& d, CORBA::Environment& e) { return docs->item(key, d, e); }, "d2")},
      {"open", [](W& w, P) { w.putString("/a/b.prt"); }, status(), docRef(""),
       outRef<VELMODocumentORB>([&](VELMODocumentORB*& d, CORBA::Environment& e) { return docs->open("/a/b.prt", d, e); },
                                "")},
      // An empty national string is an empty octet sequence.
      {"openNls", [](W& w, P p) { putNls(w, "", p); }, status(), docRef("d3"),
       outRef<VELMODocumentORB>([&](VELMODocumentORB*& d, CORBA::Environment& e) { return docs->openNls(empty, d, e); },
                                "d3")},

      {"getFullName", none(), status(), [](W& w, P) { w.putString("C:/parts/a.prt"); },
       outStr([&](char*& s, CORBA::Environment& e) { return doc->getFullName(s, e); }, "C:/parts/a.prt")},
      {"getFullNameNls", none(), status(), [](W& w, P p) { putNls(w, "Pi\xc3\xa8""ce", p); },
       outNls([&](NlsString*& n, CORBA::Environment& e) { return doc->getFullNameNls(n, e); }, "Pi\xc3\xa8""ce")},
      {"getPath", none(), status(), [](W& w, P) { w.putString(""); },
       outStr([&](char*& s, CORBA::Environment& e) { return doc->getPath(s, e); }, "")},
      // Allocated for the caller even when the text is empty.
      {"getPathNls", none(), status(), [](W& w, P p) { putNls(w, "", p); },
       outNls([&](NlsString*& n, CORBA::Environment& e) { return doc->getPathNls(n, e); }, "")},
      // Booleans are single octets, passed on as sent.
      {"isReadOnly", none(), status(), [](W& w, P) { w.putOctet(1); },
       outVal<unsigned char>([&](unsigned char& b, CORBA::Environment& e) { return doc->isReadOnly(b, e); }, 1, 0xAA)},
      {"isSaved", none(), status(), [](W& w, P) { w.putOctet(0); },
       outVal<unsigned char>([&](unsigned char& b, CORBA::Environment& e) { return doc->isSaved(b, e); }, 0, 0xAA)},
      {"isSeeHiddenElements", none(), status(), [](W& w, P) { w.putOctet(2); },
       outVal<unsigned char>([&](unsigned char& b, CORBA::Environment& e) { return doc->isSeeHiddenElements(b, e); }, 2,
                             0xAA)},
      {"setSeeHiddenElements", [](W& w, P) { w.putOctet(1); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return doc->setSeeHiddenElements(1, e); })},
      {"newWindow", none(), status(), [](W& w, P) { putRef(w, "VELMOWindowORB", "w1"); },
       outRef<VELMOWindowORB>([&](VELMOWindowORB*& x, CORBA::Environment& e) { return doc->newWindow(x, e); }, "w1")},
      {"getCameras", none(), status(), [](W& w, P) { putRef(w, "VELMOCamerasORB", "cams"); },
       outRef<VELMOCamerasORB>([&](VELMOCamerasORB*& x, CORBA::Environment& e) { return doc->getCameras(x, e); },
                               "cams")},
      {"getSelection", none(), status(), [](W& w, P) { putRef(w, "VELMOSelectionORB", "sel"); },
       outRef<VELMOSelectionORB>([&](VELMOSelectionORB*& x, CORBA::Environment& e) { return doc->getSelection(x, e); },
                                 "sel")},
      {"activate", none(), status(), none(), statusOnly([&](CORBA::Environment& e) { return doc->activate(e); })},
      {"save", none(), status(), none(), statusOnly([&](CORBA::Environment& e) { return doc->save(e); })},
      {"saveAs", [](W& w, P) { w.putString("b.prt"); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return doc->saveAs("b.prt", e); })},
      {"close", none(), status(), none(), statusOnly([&](CORBA::Environment& e) { return doc->close(e); })},
      // No status: the reference is the reply; a nil one is a null pointer
      // with a clean environment.
      {"getNavigableDocument", none(), [](W& w, P) { putRef(w, "VELMONavigableDocumentORB", "nav"); }, none(),
       refResult([&](CORBA::Environment& e) { return doc->getNavigableDocument(e); }, "nav")},
      {"getNavigableDocument", none(), [](W& w, P) { putRef(w, "", ""); }, none(),
       refResult([&](CORBA::Environment& e) { return doc->getNavigableDocument(e); }, "")},
  });
}

TEST_P(Documents, EveryOperationOfTheProductDocument) {
  VELMOProductDocumentORB_var pdoc = bind<VELMOProductDocumentORB>("pdoc");
  VELMOProductORB_var product = bind<VELMOProductORB>("prod");
  // The first string is three octets in UTF-8 and the second is one, so exchanged arguments or a
  // count of characters instead of octets would change the request body.
  const NlsString a = nls("a\xc3\xa9"), b = nls("b");
  auto productRef = [](const char* key) { return ref("VELMOProductORB", key); };
  auto twoStrings = [](W& w, P) {
    w.putString("Bolt");
    w.putString("M8");
  };
  auto twoNls = [](W& w, P p) {
    // The protocol matters here, unlike in twoStrings: under protocol 2 each octet sequence has
    // its maximum in front of its length, giving 3, 3 and the octets, then 1, 1 and "b".
    putNls(w, "a\xc3\xa9", p);
    putNls(w, "b", p);
  };
  // Reference result and out long: the reference comes first under protocol 1.
  auto withStatus = [](auto invoke) {
    // invoke is copied because the helper's parameter ends before run calls this closure. What
    // invoke itself captured by reference still lives in the test body.
    return [invoke](CORBA::Environment& e, bool failed) {
      // 77 differs from the 5 the peer sends, so finding it after a failed call proves that the
      // out long was not written.
      CORBA::Long st = 77;
      // Under protocol 2 the reply holds 5 and then the reference to c3, so a stub reading in the
      // wrong order would take part of the reference for the status.
      VELMOProductORB* x = invoke(st, e);
      EXPECT_EQ(st, failed ? 77 : 5);
      if (failed)
        EXPECT_EQ(x, nullptr);
      else
        EXPECT_EQ(keyOf(x), "c3");
      // The returned reference belongs to the caller and no _var holds it here, so it is released
      // by hand; the test for null covers the failed call.
      if (x) CORBA::release(x);
    };
  };
  // void with an out long: the same place under both protocols.
  auto removing = [](auto invoke) {
    return [invoke](CORBA::Environment& e, bool failed) {
      CORBA::Long st = 77;
      // invoke returns nothing, so the outcome shows only in st and in the environment, which run
      // examines after this closure returns.
      invoke(st, e);
      EXPECT_EQ(st, failed ? 77 : 9);
    };
  };
  auto boolean = [](auto invoke) {
    // A failed call returns 0, the same as a plain false, so callers have to look at the
    // environment to tell them apart. The peer answers 1 to keep the two outcomes distinct here.
    return [invoke](CORBA::Environment& e, bool failed) { EXPECT_EQ(invoke(e), failed ? 0 : 1); };
  };

  run({
      {"getRootProduct", none(), status(), productRef("root"),
       outRef<VELMOProductORB>(
           [&](VELMOProductORB*& x, CORBA::Environment& e) { return pdoc->getRootProduct(x, e); }, "root")},
      {"insertComponent", twoStrings, productRef("c1"), none(),
       refResult([&](CORBA::Environment& e) { return pdoc->insertComponent("Bolt", "M8", e); }, "c1")},
      // A nil product in the reply looks like a failure but for the environment.
      {"insertComponentNls", twoNls, productRef(""), none(),
       refResult([&](CORBA::Environment& e) { return pdoc->insertComponentNls(a, b, e); }, "")},
      {"insertComponentWithStatus", twoStrings, productRef("c3"), [](W& w, P) { w.putLong(5); },
       withStatus([&](CORBA::Long& st, CORBA::Environment& e) {
         return pdoc->insertComponentWithStatus("Bolt", "M8", st, e);
       })},
      {"insertComponentNlsWithStatus", twoNls, productRef("c3"), [](W& w, P) { w.putLong(5); },
       withStatus([&](CORBA::Long& st, CORBA::Environment& e) {
         return pdoc->insertComponentNlsWithStatus(a, b, st, e);
       })},
      {"removeProduct",
       [](W& w, P) {
         // This matches the proxy product because putRef builds the reference from the same
         // interface, host and key that bind used. Changing the key "prod" in one place requires
         // changing it in the other.
         putRef(w, "VELMOProductORB", "prod");
         w.putString("Bolt.1");
       },
       none(), [](W& w, P) { w.putLong(9); },
       removing([&](CORBA::Long& st, CORBA::Environment& e) { pdoc->removeProduct(product, "Bolt.1", st, e); })},
      // A null product goes out as a nil reference, the string after it unchanged.
      {"removeProduct",
       [](W& w, P) {
         // An empty interface name is what selects the nil form in putRef.
         putRef(w, "", "");
         w.putString("Bolt.1");
       },
       none(), [](W& w, P) { w.putLong(9); },
       removing([&](CORBA::Long& st, CORBA::Environment& e) { pdoc->removeProduct(nullptr, "Bolt.1", st, e); })},
      {"removeProductNls",
       [](W& w, P p) {
         putRef(w, "VELMOProductORB", "prod");
         // Only this part of the request varies with the protocol; the reference before it is
         // written the same way under both.
         putNls(w, "b", p);
       },
       none(), [](W& w, P) { w.putLong(9); },
       removing([&](CORBA::Long& st, CORBA::Environment& e) { pdoc->removeProductNls(product, b, st, e); })},
      {"isAProduct", [](W& w, P) { w.putString("Bolt"); }, [](W& w, P) { w.putOctet(1); }, none(),
       boolean([&](CORBA::Environment& e) { return pdoc->isAProduct("Bolt", e); })},
      {"isAProductNls", [](W& w, P p) { putNls(w, "b", p); }, [](W& w, P) { w.putOctet(1); }, none(),
       boolean([&](CORBA::Environment& e) { return pdoc->isAProductNls(b, e); })},
      {"getWorkbench", none(), [](W& w, P) { w.putString("Assembly"); }, none(),
       [&](CORBA::Environment& e, bool failed) {
         CORBA::String_mgr wb;
         // This operation has no status, so the string is the whole reply and a failed call shows
         // up as a null pointer. The manager frees the string it was given when the closure ends.
         wb = pdoc->getWorkbench(e);
         if (failed)
           EXPECT_EQ(wb.in(), nullptr);
         else
           EXPECT_STREQ(wb, "Assembly");
       }},
      {"getWorkbenchNls", none(), [](W& w, P p) { putNls(w, "", p); }, none(),
       [&](CORBA::Environment& e, bool failed) {
         // An empty text still arrives as an allocated object, so null is left to mean failure.
         // The _var owns the object and deletes it at the end of the closure.
         NlsString_var wb = pdoc->getWorkbenchNls(e);
         if (failed) {
           EXPECT_EQ(wb.operator->(), nullptr);
         } else {
           // The explicit operator-> call reads the pointer without following it, and the
           // assertion leaves the closure before the next line would dereference null.
           ASSERT_NE(wb.operator->(), nullptr);
           EXPECT_EQ(wb->utf8String.length(), 0u);
         }
       }},
      {"setWorkbench", [](W& w, P) { w.putString("Assembly"); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return pdoc->setWorkbench("Assembly", e); })},
      {"setWorkbenchNls", [](W& w, P p) { putNls(w, "a\xc3\xa9", p); }, status(), none(),
       statusOnly([&](CORBA::Environment& e) { return pdoc->setWorkbenchNls(a, e); })},
      // Inherited from the document unchanged.
      {"getFullName", none(), status(), [](W& w, P) { w.putString("p.prt"); },
       outStr([&](char*& s, CORBA::Environment& e) { return pdoc->getFullName(s, e); }, "p.prt")},
  });
}

// The key any goes out exactly as putAny writes it, and again on the retry.
TEST_P(Documents, ItemSendsItsAnyAsBuiltAndAgainOnTheRetry) {
  // fill puts the value into a fresh any and wire writes the body expected for it, so a new kind
  // of key needs just one more row.
  struct Case {
    const char* what;
    std::function<void(CORBA::any&)> fill;
    Writer wire;
  };
  // The rows cover a kind without parameters, a kind with one, an eight-octet value and an any
  // that was never filled, which goes out as a single zero kind with no value after it.
  const std::vector<Case> cases = {
      {"long", [](CORBA::any& a) { a <<= CORBA::Long(-5); },
       [](W& w, P) {
         w.putULong(tk_long);
         w.putLong(-5);
       }},
      {"string", [](CORBA::any& a) { a <<= "Part1"; },
       [](W& w, P) {
         w.putULong(tk_string);
         w.putULong(0);
         w.putString("Part1");
       }},
      {"double", [](CORBA::any& a) { a <<= CORBA::Double(2.5); },
       [](W& w, P) {
         w.putULong(tk_double);
         w.putDouble(2.5);
       }},
      {"empty", [](CORBA::any&) {}, [](W& w, P) { w.putULong(0); }},
  };
  VELMODocumentsORB_var docs = bind<VELMODocumentsORB>("docs");
  // Scripted once for all rows: the failure set inside the loop is used up by the first attempt,
  // and the second attempt then gets this answer.
  answer("item", status(), [](W& w, P) { putRef(w, "VELMODocumentORB", "d"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the count of two below would also include the calls of earlier rows.
    peer.clearCalls();
    // TRANSIENT with this minor code makes the stub send the request again by itself. The caller
    // makes one call and sees only the final success.
    peer.failWith("item", "TRANSIENT", CORBA::MINOR_RETRY, 1);
    CORBA::any key;
    c.fill(key);
    VELMODocumentORB* d = nullptr;
    EXPECT_EQ(docs->item(key, d, env), kStatus);
    // The exception of the first attempt must not remain in the environment once the retry has
    // succeeded.
    ASSERT_FALSE(env) << env.exception_id();
    EXPECT_EQ(keyOf(d), "d");
    // d is a raw pointer, so each row releases the reference it received before the next row
    // starts with a new one.
    CORBA::release(d);
    // An assertion rather than an expectation, because the second body is indexed below and would
    // not exist if the stub had not retried.
    ASSERT_EQ(peer.calls().size(), 2u);
    EXPECT_EQ(peer.calls()[0].body, sent(c.wire));
    // Equality with the same expected bytes shows that the retry carries the complete any again,
    // not an empty or partly consumed one.
    EXPECT_EQ(peer.calls()[1].body, sent(c.wire));
  }
}

// A delivered reference is a working proxy of the declared interface, aimed
// at the object the reply named.
TEST_P(Documents, DeliveredReferencesAreWorkingProxies) {
  VELMODocumentORB_var doc = bind<VELMODocumentORB>("doc");
  // The key "nav-7" differs from the document's own "doc", so the final check can tell which
  // object the second call reached.
  answer("getNavigableDocument", [](W& w, P) { putRef(w, "VELMONavigableDocumentORB", "nav-7"); }, none());
  answer("updateTree", none(), none());
  VELMONavigableDocumentORB_var nav = doc->getNavigableDocument(env);
  // The environment is checked before the pointer, since a null result with a clear environment
  // would mean a nil reference and not a failed call.
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(nav.in(), nullptr);
  // updateTree returns nothing and its scripted reply is empty, so success is visible only in the
  // environment and in the call the peer recorded.
  nav->updateTree(env);
  EXPECT_FALSE(env) << env.exception_id();
  EXPECT_EQ(peer.calls().back().operation, "updateTree");
  EXPECT_EQ(peer.calls().back().objectKey, "nav-7");
}

}  // namespace
